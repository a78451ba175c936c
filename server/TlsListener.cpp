#include "TlsListener.h"

#include "PeerKey.h"
#include "ServerLog.h"
#include "keys/TlsRecord.h"
#include "keys/TlsSocket.h"
#include "metrics/ServerMetrics.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

namespace {
const char* refusalOf(LinkLimits::Verdict verdict)
{
    return verdict == LinkLimits::Verdict::AddressFull ? "too many links from this address"
                                                       : "too many links";
}
} // namespace

void TlsListener::setIdentity(std::shared_ptr<const keys::Identity> identity, LinkLimits& limits,
                              int handshakeTimeoutMs, int refusalHoldMs)
{
    m_identity = std::move(identity);
    m_limits = &limits;
    m_handshakeTimeoutMs = handshakeTimeoutMs;
    m_refusalHoldMs = refusalHoldMs;
}

void TlsListener::incomingConnection(qintptr handle)
{
    if (!m_identity) {
        QTcpServer::incomingConnection(handle);
        return;
    }
    QSslSocket* socket = keys::acceptedSocket(handle, this);
    if (!socket) return;
    // A link in its handshake holds a descriptor and the one thread's time
    // like a session, so it takes its place in the limits now: links that
    // never start a handshake cannot crowd out other addresses. Over a
    // limit the link is closed at once; a refusal line could only be sent
    // inside TLS, after a handshake, which is what is being saved.
    const QString peer = m_limits->keyOf(socket->peerAddress());
    const LinkLimits::Verdict verdict = m_limits->admit(peer);
    if (verdict != LinkLimits::Verdict::Admitted) {
        qCInfo(lcServer).noquote() << peerForLog(socket->peerAddress(), peer)
                                   << "refused before its handshake:" << refusalOf(verdict);
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty("handshaking", true);
    serverMetrics().linkOpened("tls-handshake");
    socket->setProperty("peer", peer);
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
    // report "Server Offline" and clear the line). It is held as long as
    // a refused login is, still in its place in the limits.
    socket->write(PlainRefusal);
    if (auto* timer = socket->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        timer->start(m_refusalHoldMs);
}

void TlsListener::handOn(QSslSocket* socket)
{
    // The link keeps its place in the limits: the session gives it back.
    socket->setProperty("handshaking", false);
    serverMetrics().tlsHandshakeEnded(true);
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
    serverMetrics().tlsHandshakeEnded(false);
    m_limits->release(socket->property("peer").toString());
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void TlsListener::dropHandshakes()
{
    const auto sockets = findChildren<QSslSocket*>(QString(), Qt::FindDirectChildrenOnly);
    for (QSslSocket* socket : sockets)
        drop(socket);
}
