// libFuzzer's start-up hook for the server's fuzz program: the server runs on
// its own event loop, as the installed server does.

#include "EpollEventDispatcher.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    installEpollEventDispatcher();
    fuzz::initCore(argc, argv);
    return 0;
}
