#pragma once
// The main window of a real client in this process, linked over loopback to
// a listener that stands in for the voice-mail server: the fuzz input is
// what that server sends, and it reaches the window through the client's
// own socket and its events.

#include "ClientFixture.h"
#include "FuzzSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

class FrmClient;

class ClientLine {
public:
    ClientLine();
    // The one client of this process, connected afresh for the next input.
    static ClientLine& opened();
    FrmClient& w();
    ClientFixture& client() { return *m_client; }

    // Connects the client (start-up the first time, Reconnect after) and
    // takes its login request.
    bool open();
    // Sends bytes as one arrival and lets the client handle them.
    void deliver(const QByteArray& bytes);
    // The login reply's quiet time passes.
    void quiet();
    void play(const std::vector<fuzz::Step>& steps);
    // The server drops the link; the client handles the close.
    void drop();

    static const QString Address;

private:
    QTcpServer m_server;
    std::unique_ptr<ClientFixture> m_client;
    QTcpSocket* m_link = nullptr;
    bool m_started = false;
};
