#pragma once
// One client in a fresh program folder, pointed at a server port on
// loopback, whose "end the program" is recorded instead of ending the test.

#include "TempProgramFolder.h"
#include "core/ClientContext.h"
#include "core/ClientWindows.h"

#include <memory>

class FrmClient;

class ClientFixture {
public:
    // storedAddress: written to kestra.ini first (a later run); empty: first run.
    // withPrompts: copy the prompt sounds in, as the launcher does, so they
    // really play and every handler that waits for one lets events run as it
    // does for a user. Only a caller that runs thousands of inputs (a fuzzer)
    // goes without.
    explicit ClientFixture(quint16 serverPort, const QString& storedAddress = QString(),
                           bool withPrompts = true);
    ~ClientFixture();

    ClientContext& ctx() { return *m_ctx; }
    ClientWindows& windows() { return *m_windows; }
    FrmClient& w();
    TempProgramFolder& folder() { return m_folder; }
    void start();
    int ended() const { return m_ended; }

private:
    TempProgramFolder m_folder;
    std::unique_ptr<ClientContext> m_ctx;
    // Goes before the context: the windows use it.
    std::unique_ptr<ClientWindows> m_windows;
    int m_ended = 0;
};
