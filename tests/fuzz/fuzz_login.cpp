// The main window from its login request on: the fuzz input is everything
// the server sends, in arrivals and quiet spells, so it covers the login
// reply in any pieces and whatever the dispatcher does with what follows.

#include "ClientLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ClientLine& line = ClientLine::opened();
    line.play(fuzz::steps(data, size));
    line.quiet();
    line.startOver();
    return 0;
}
