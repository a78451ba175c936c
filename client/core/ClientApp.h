#pragma once
// Starts the client program: one instance per program folder, then the
// main window and its start-up.

#include <memory>

class ClientContext;
class ClientWindows;
class QLockFile;

class ClientApp {
public:
    ClientApp();
    ~ClientApp();
    // False when another instance already runs on this program folder; the
    // caller then ends before any window shows.
    bool start();
    ClientContext& context() { return *m_ctx; }
    ClientWindows& windows() { return *m_windows; }

private:
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<ClientContext> m_ctx;
    // Goes before the context: the windows use it.
    std::unique_ptr<ClientWindows> m_windows;
};
