#include "ClientLink.h"

#include "keys/Fingerprint.h"

#include <QSslSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

ClientLink::ClientLink(QTcpSocket* socket, QObject* owner, int sendBufferBytes, Events events)
    : m_socket(socket)
{
    m_socket->setParent(owner);
    if (const auto* ssl = qobject_cast<const QSslSocket*>(socket); ssl && ssl->isEncrypted())
        m_clientKey = keys::fingerprint(ssl->peerCertificate());
    // The system's own buffer for the link is kept small too: what a peer
    // does not read piles up there, outside the output budget, and would
    // grow to megabytes per link.
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
    // Every answer and every body piece is written whole in one call, so
    // holding its last small segment back until the peer acknowledges the
    // rest (Nagle) only adds the peer's delayed acknowledgment, up to 40 ms,
    // to a download.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(m_socket, &QTcpSocket::readyRead, owner, std::move(events.readable));
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, owner,
                     [written = std::move(events.written)](qint64) { written(); });
    QObject::connect(m_socket, &QTcpSocket::disconnected, owner, std::move(events.closed));
}

QHostAddress ClientLink::peerAddress() const
{
    return m_socket->peerAddress();
}

QString ClientLink::peerForLog() const
{
    return QStringLiteral("%1:%2")
        .arg(m_socket->peerAddress().toString())
        .arg(m_socket->peerPort());
}

QByteArray ClientLink::readAll()
{
    return m_socket->readAll();
}

void ClientLink::write(const QByteArray& bytes)
{
    m_socket->write(bytes);
}

qint64 ClientLink::bytesToWrite() const
{
    return m_socket->bytesToWrite();
}

void ClientLink::closeAfterWrites()
{
    m_socket->disconnectFromHost();
}

void ClientLink::abort()
{
    m_socket->abort();
}

void ClientLink::reset()
{
#ifdef Q_OS_UNIX
    const linger reset{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    m_socket->abort();
}
