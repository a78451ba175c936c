#pragma once
// The connection a client session talks through: the one place that knows
// what carries the bytes (a TCP socket, encrypted on a private link), so
// the session, its request reader and its body stream see only what a link
// does: take input, queue output, say how much is still queued, and close.

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <optional>

class QObject;
class QTcpSocket;

class ClientLink {
public:
    struct Events {
        std::function<void()> readable; // input arrived
        std::function<void()> written;  // queued output went out
        std::function<void()> closed;   // the peer or the system ended the link
    };
    // Takes `socket` over as a child of `owner`; the events run while both exist.
    ClientLink(QTcpSocket* socket, QObject* owner, int sendBufferBytes, Events events);

    QHostAddress peerAddress() const;
    // address:port, for the log.
    QString peerForLog() const;
    // On a private (TLS) link: the fingerprint of the client's certificate
    // (empty when it presented none). Nothing on a plain link.
    const std::optional<QString>& clientKey() const { return m_clientKey; }

    QByteArray readAll();
    void write(const QByteArray& bytes);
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
    QTcpSocket* m_socket;
    std::optional<QString> m_clientKey;
};
