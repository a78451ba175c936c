// libFuzzer's start-up hook for the fuzz programs that drive windows.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initGui(argc, argv);
    return 0;
}
