#pragma once
// The server's listener. Plain, it is a QTcpServer. Given an identity, it
// serves TLS only: each link's TLS handshake runs here, and a link is
// handed on as a pending connection only once it is encrypted, so the
// sessions read and write plain requests as before. A link that opens with
// anything but a handshake (a client with tls off) gets one plain line
// saying why, in the form of a refused login, and takes no request.
// Each link takes its place in the server's link limits when it is
// accepted, before its handshake, so that links which never finish one
// count against the same limits as sessions.

#include "LinkLimits.h"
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

    // handshakeTimeoutMs: time a link has for its whole handshake;
    // refusalHoldMs: time a plain link is held after its refusal line.
    void setIdentity(std::shared_ptr<const keys::Identity> identity, LinkLimits& limits,
                     int handshakeTimeoutMs, int refusalHoldMs);
    bool isTls() const { return m_identity != nullptr; }
    // Drops every link still in its handshake, giving back its place.
    void dropHandshakes();

protected:
    void incomingConnection(qintptr handle) override;

private:
    void sniff(QSslSocket* socket);
    void handOn(QSslSocket* socket);
    void drop(QSslSocket* socket);

    std::shared_ptr<const keys::Identity> m_identity;
    LinkLimits* m_limits = nullptr;
    int m_handshakeTimeoutMs = 10000;
    int m_refusalHoldMs = 30000;
};
