#include "ProcessEnd.h"

#include <cstdio>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRA_LEAK_CHECK_AT_END 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRA_LEAK_CHECK_AT_END 1
#endif
#ifdef KESTRA_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

void endProcess(int status)
{
    // Qt's sound library, once loaded, holds a connection to the sound
    // server served by a thread of its own. Its teardown at exit disconnects
    // without stopping that thread first, so an event from the sound server
    // arriving just then (a stream ending, a device or volume change) aborts,
    // crashes or hangs the program after the user has closed it. Everything the
    // program owns is destroyed and written by the time this runs, so the
    // libraries' teardown is skipped.
    std::fflush(nullptr);
#ifdef KESTRA_LEAK_CHECK_AT_END
    // The sanitizer build's leak check would have run at exit.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
}
