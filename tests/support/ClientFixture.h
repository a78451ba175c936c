#pragma once
// One client in a fresh program folder, pointed at a server port on
// loopback, whose "end the program" is recorded instead of ending the test.

#include "TempProgramFolder.h"
#include "core/ClientContext.h"

#include <memory>

class FrmClient;

class ClientFixture {
public:
    // storedAddress: written to kestra.ini first (a later run); empty: first run.
    // withPrompts: copy the prompt sounds in (they then really play).
    explicit ClientFixture(quint16 serverPort, const QString& storedAddress = QString(),
                           bool withPrompts = false);
    ~ClientFixture();

    ClientContext& ctx() { return *m_ctx; }
    FrmClient& w();
    TempProgramFolder& folder() { return m_folder; }
    void start();
    int ended() const { return m_ended; }

private:
    TempProgramFolder m_folder;
    std::unique_ptr<ClientContext> m_ctx;
    int m_ended = 0;
};
