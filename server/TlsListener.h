#pragma once
// The server's listener. Plain, it is a QTcpServer. Given an identity, it
// serves TLS only: each link's TLS handshake runs here, and a link is
// handed on as a pending connection only once it is encrypted, so the
// sessions read and write plain requests as before. A link that opens with
// anything but a handshake (a client with tls off) gets one plain line
// saying why, in the form of a refused login, and takes no request.

#include "keys/KeyFiles.h"

#include <QTcpServer>
#include <memory>

class QSslSocket;

class TlsListener : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

    static constexpr char PlainRefusal[] =
        "REFUSED  This server takes private (TLS) links only: set tls=on\r\n";

    void setIdentity(std::shared_ptr<const keys::Identity> identity, int handshakeTimeoutMs,
                     int maxHandshakes);
    bool isTls() const { return m_identity != nullptr; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    void sniff(QSslSocket* socket);
    void handOn(QSslSocket* socket);
    void drop(QSslSocket* socket);

    std::shared_ptr<const keys::Identity> m_identity;
    int m_handshakeTimeoutMs = 30000;
    int m_maxHandshakes = 1000;
    int m_handshaking = 0;
};
