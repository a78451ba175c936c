// libFuzzer's start-up hook for the fuzz programs without windows that run
// events (the server).

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initCore(argc, argv);
    return 0;
}
