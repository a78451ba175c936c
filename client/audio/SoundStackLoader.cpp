#include "SoundStackLoader.h"

#include "SoundStack.h"
#include "core/ModulePath.h"

#include <QLibrary>

#include <thread>

namespace {

const QString ModuleName = QStringLiteral("libkestra_sound.so");

struct Loader {
    std::thread preloading;
    bool tried = false;
    SoundStack* stack = nullptr;

    // A preload still running at exit is waited for: a thread inside the
    // dynamic loader must not be cut off by the program's end.
    ~Loader()
    {
        if (preloading.joinable()) preloading.join();
    }
};

Loader& loader()
{
    static Loader l;
    return l;
}

} // namespace

namespace sound {

SoundStack* stack()
{
    Loader& l = loader();
    if (l.tried) return l.stack;
    // A sound asked for while the preload runs waits for it here.
    if (l.preloading.joinable()) l.preloading.join();
    l.tried = true;
    // Never unloaded: the stack and its devices live as long as the program.
    QLibrary library(modulePath(ModuleName));
    const auto entry = reinterpret_cast<SoundStackEntry>(library.resolve(SoundStackEntryName));
    if (!entry) {
        qWarning("No sound: %s", qPrintable(library.errorString()));
        return nullptr;
    }
    l.stack = entry();
    return l.stack;
}

void preload()
{
    Loader& l = loader();
    if (l.tried || l.preloading.joinable()) return;
    const QString path = modulePath(ModuleName);
    // Mapping and relocating the libraries is most of the cost and may run
    // aside; the stack's objects are made on the main thread by stack().
    l.preloading = std::thread([path] { QLibrary(path).load(); });
}

bool isReady()
{
    return loader().stack != nullptr;
}

} // namespace sound
