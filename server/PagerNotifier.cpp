#include "PagerNotifier.h"

#include "ServerLog.h"
#include "keys/TlsSocket.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <memory>

PagerNotifier::PagerNotifier(quint16 pagerPort, int timeoutMs, QObject* parent)
    : QObject(parent), m_port(pagerPort), m_timeoutMs(timeoutMs)
{
}

void PagerNotifier::notify(const QString& ipv4, const QString& text,
                           std::function<void()> nobodyListening)
{
    auto* socket = new QSslSocket(this);
    // Pagers are reached direct: a proxy in the server's environment is for
    // the web (or package downloads), and could not reach a pager anyway.
    socket->setProxy(QNetworkProxy::NoProxy);
    auto* timer = new QTimer(socket);
    auto written = std::make_shared<bool>(false);
    // Over TLS a pager can be reached and still fail the handshake: that is
    // somebody listening, so it is the connect that counts, not the write.
    auto reached = std::make_shared<bool>(false);
    // Runs once: the pager closed the link (after everything was written:
    // delivered), an error, or the time-out.
    auto done = [this, socket, ipv4, written, reached, nobodyListening](bool byPeer) {
        if (socket->property("done").toBool()) return;
        socket->setProperty("done", true);
        const bool delivered = byPeer && *written && socket->bytesToWrite() == 0;
        qCInfo(lcServer).noquote()
            << "notice to pager" << ipv4 << (delivered ? "delivered" : "not delivered");
        if (!*reached && nobodyListening) nobodyListening();
        Q_EMIT finished(ipv4, delivered);
        socket->abort();
        socket->deleteLater();
    };
    auto send = [socket, text, written] {
        socket->write(QByteArray("^") + wire::toWire(text));
        *written = true;
    };
    connect(socket, &QTcpSocket::connected, socket, [reached] { *reached = true; });
    if (m_identity) {
        connect(socket, &QSslSocket::encrypted, socket, send);
    } else {
        connect(socket, &QTcpSocket::connected, socket, send);
    }
    connect(socket, &QTcpSocket::disconnected, socket, [done] { done(true); });
    connect(socket, &QTcpSocket::errorOccurred, socket, [done](QAbstractSocket::SocketError e) {
        // The pager's own close after reading shows up as this error first.
        done(e == QAbstractSocket::RemoteHostClosedError);
    });
    connect(timer, &QTimer::timeout, socket, [done] { done(false); });
    timer->setSingleShot(true);
    timer->start(m_timeoutMs);
    if (m_identity) {
        keys::presentIdentity(*socket, *m_identity);
        socket->connectToHostEncrypted(ipv4, m_port);
    } else {
        socket->connectToHost(QHostAddress(ipv4), m_port);
    }
}
