// Waits until a top-level window with the given title is mapped on the X
// display, then prints the CLOCK_MONOTONIC time of that moment in seconds
// and exits. Prints "ready" once it listens, so a caller can start the
// program under test only then. Under Xvfb with no window manager the
// top-level windows are the root's children, so their map events arrive here.
//
//   x11_map_watch "Window Title" [timeout seconds]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>

namespace {
double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string titleOf(Display* d, Window w)
{
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom prop = XInternAtom(d, name, False);
        if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data) {
            std::string title(reinterpret_cast<char*>(data), count);
            XFree(data);
            if (!title.empty()) return title;
        }
    }
    return {};
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TITLE [TIMEOUT_S]\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[1];
    const double timeout = argc > 2 ? std::atof(argv[2]) : 30.0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    std::printf("ready\n");
    std::fflush(stdout);
    const double end = now() + timeout;
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    while (now() < end) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != MapNotify) continue;
            const double at = now();
            if (titleOf(d, e.xmap.window) == wanted) {
                std::printf("%.6f\n", at);
                return 0;
            }
        }
        poll(&pfd, 1, 100);
    }
    std::fprintf(stderr, "no window \"%s\" within %.0f s\n", wanted.c_str(), timeout);
    return 1;
}
