#include "TlsListener.h"

#include "ServerLog.h"
#include "keys/TlsRecord.h"
#include "keys/TlsSocket.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

void TlsListener::setIdentity(std::shared_ptr<const keys::Identity> identity,
                              int handshakeTimeoutMs, int maxHandshakes)
{
    m_identity = std::move(identity);
    m_handshakeTimeoutMs = handshakeTimeoutMs;
    m_maxHandshakes = maxHandshakes;
}

void TlsListener::incomingConnection(qintptr handle)
{
    if (!m_identity) {
        QTcpServer::incomingConnection(handle);
        return;
    }
    QSslSocket* socket = keys::acceptedSocket(handle, this);
    if (!socket) return;
    // Handshakes cost the one thread most: a flood of them is capped too.
    if (m_handshaking >= m_maxHandshakes) {
        qCInfo(lcServer).noquote()
            << socket->peerAddress().toString() << "refused: too many handshakes under way";
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_handshaking;
    socket->setProperty("handshaking", true);
    // The client's certificate is its key: asked for, judged by fingerprint.
    keys::presentIdentity(*socket, *m_identity);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
    timer->start(m_handshakeTimeoutMs);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { sniff(socket); });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { handOn(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] { drop(socket); });
}

void TlsListener::sniff(QSslSocket* socket)
{
    if (socket->mode() != QSslSocket::UnencryptedMode) return;
    if (socket->property("refused").toBool()) {
        socket->readAll(); // takes no request
        return;
    }
    char first = 0;
    if (socket->peek(&first, 1) < 1) return;
    if (keys::opensTlsHandshake(first)) {
        socket->startServerEncryption();
        return;
    }
    qCInfo(lcServer).noquote() << socket->peerAddress().toString()
                               << "refused: a plain link to a TLS server";
    socket->setProperty("refused", true);
    socket->readAll();
    // As with any refused login, the link stays open: the client shows the
    // line until the user leaves (closing at once would have the client
    // report "Server Offline" and clear the line). The handshake time-out
    // ends it otherwise.
    socket->write(PlainRefusal);
}

void TlsListener::handOn(QSslSocket* socket)
{
    --m_handshaking;
    socket->setProperty("handshaking", false);
    disconnect(socket, nullptr, this, nullptr);
    qDeleteAll(socket->findChildren<QTimer*>(Qt::FindDirectChildrenOnly));
    addPendingConnection(socket);
    Q_EMIT newConnection();
    // A request that came with the end of the handshake is already waiting;
    // its readyRead went to us, so the session is told again.
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            if (socket->bytesAvailable() > 0) Q_EMIT socket->readyRead();
        },
        Qt::QueuedConnection);
}

void TlsListener::drop(QSslSocket* socket)
{
    if (!socket->property("handshaking").toBool()) return;
    socket->setProperty("handshaking", false);
    --m_handshaking;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}
