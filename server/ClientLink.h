#pragma once
// The connection a client session talks through: the one place that knows
// what carries the bytes (a LinkTransport: a TCP socket, and on a private
// link the TLS engine in front of it), so
// the session, its request reader and its body stream see only what a link
// does: take input, queue output, say how much is still queued, and close.

#include "LinkTransport.h"
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

class QObject;

class ClientLink {
public:
    // Takes `socket` over as a child of `owner`.
    ClientLink(LinkTransport* socket, QObject* owner, int sendBufferBytes);
    // Calls owner's members while both exist: `readable` when input
    // arrived, `written` when queued output went out, `closed` when the peer
    // or the system ended the link. Members, not functors: a link holds no
    // more per connection than the socket's own slots.
    template <class Owner>
    void notify(Owner* owner, void (Owner::*readable)(), void (Owner::*written)(),
                void (Owner::*closed)())
    {
        QObject::connect(m_socket, &LinkTransport::readyRead, owner, readable);
        QObject::connect(m_socket, &LinkTransport::bytesWritten, owner, written);
        QObject::connect(m_socket, &LinkTransport::disconnected, owner, closed);
    }

    QHostAddress peerAddress() const;
    // address:port, for the log.
    QString peerForLog() const;
    // On a private (TLS) link: the fingerprint of the client's certificate
    // (empty when it presented none). Nothing on a plain link.
    const std::optional<QString>& clientKey() const { return m_clientKey; }
    // A private link that resumed an earlier session (no full handshake).
    bool isResumed() const;
    // The client's certificate (DER) on a private link; empty otherwise.
    const QByteArray& clientCertificate() const { return m_clientCertificate; }

    QByteArray readAll();
    void write(const QByteArray& bytes);
    // Everything not yet handed to the network, on a private link the
    // ciphertext made of what was written: every output bound rests on it.
    qint64 bytesToWrite() const;
    // Sends what is queued, then closes.
    void closeAfterWrites();
    // Ends the link at once (server shutdown).
    void abort();
    // Resets the link at once, dropping what it has not taken: a close
    // would leave the unread bytes to the system, which keeps trying to
    // deliver them for minutes.
    void reset();

private:
    LinkTransport* m_socket;
    std::optional<QString> m_clientKey;
    QByteArray m_clientCertificate;
};
