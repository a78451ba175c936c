#include "ClientApp.h"

#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/FrmClient.h"
#include "core/StartUp.h"

#include <QApplication>
#include <QLockFile>
#include <cstdio>
#include <cstdlib>

ClientApp::ClientApp() = default;
ClientApp::~ClientApp() = default;

bool ClientApp::start()
{
    ProgramFolder folder = ProgramFolder::fromEnvironment();
    // The launcher prepares the folder on a first run; a client started
    // directly still gets any prompt sound the folder lacks (never replacing
    // one the user has).
    folder.prepare();
    m_lock = std::make_unique<QLockFile>(folder.file(ProgramFolder::LockFile));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) return false;
    m_ctx = std::make_unique<ClientContext>(folder);
    m_ctx->endProgram = [this] {
        // Ends at once: no further window events run.
        m_lock->unlock();
        std::fflush(nullptr);
        std::_Exit(0);
    };
    m_windows = std::make_unique<ClientWindows>(*m_ctx);
    m_windows->frmClient().startUp().run();
    return true;
}
