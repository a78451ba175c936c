#include "SoundStackLoader.h"

#include "SoundStack.h"
#include "core/EventPump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <thread>

namespace {

// Beside the programs (<bin>/../lib/kestra), in the build tree or the
// install prefix, as the shared files are found.
QString modulePath()
{
    const QString name = QStringLiteral("libkestra_sound.so");
    const QStringList candidates{
        QCoreApplication::instance() ? QDir(QCoreApplication::applicationDirPath())
                                           .filePath(QStringLiteral("../lib/kestra/") + name)
                                     : QString(),
        QStringLiteral(KESTRA_SOUND_MODULE_BUILD), QStringLiteral(KESTRA_SOUND_MODULE_INSTALLED)};
    for (const QString& path : candidates) {
        if (!path.isEmpty() && QFileInfo::exists(path)) return QDir::cleanPath(path);
    }
    return QStringLiteral(KESTRA_SOUND_MODULE_INSTALLED);
}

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
    QLibrary library(modulePath());
    const auto entry = reinterpret_cast<SoundStackEntry>(library.resolve(SoundStackEntryName));
    if (!entry) {
        qWarning("No sound: %s", qPrintable(library.errorString()));
        return nullptr;
    }
    l.stack = entry(&events::destroyLater);
    return l.stack;
}

void preload()
{
    Loader& l = loader();
    if (l.tried || l.preloading.joinable()) return;
    const QString path = modulePath();
    // Mapping and relocating the libraries is most of the cost and may run
    // aside; the stack's objects are made on the main thread by stack().
    l.preloading = std::thread([path] { QLibrary(path).load(); });
}

bool isReady()
{
    return loader().stack != nullptr;
}

} // namespace sound
