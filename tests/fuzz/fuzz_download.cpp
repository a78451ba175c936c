// A download's answers: logged in with one message listed, the message is
// asked for, and the fuzz input is what the server answers (the first
// answer, the size in any pieces, the data, anything after).

#include "ClientLine.h"
#include "core/FrmClient.h"
#include "protocol/RetrieveFlow.h"
#include "wire/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ClientLine& line = ClientLine::opened();
    line.deliver("        1From bob@example.org [#1]\r\n");
    line.quiet();
    line.w().retrieveFlow().rowClicked(0);
    line.w().retrieveFlow().retrieveClicked();
    line.play(fuzz::steps(data, size));
    line.startOver();
    return 0;
}
