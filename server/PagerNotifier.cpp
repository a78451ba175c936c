#include "PagerNotifier.h"

#include "ServerLog.h"
#include "keys/TlsSocket.h"
#include "metrics/ServerMetrics.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <memory>

PagerNotifier::PagerNotifier(quint16 pagerPort, int timeoutMs, int maxInFlight, QObject* parent)
    : QObject(parent), m_port(pagerPort), m_timeoutMs(timeoutMs),
      m_maxInFlight(qMax(1, maxInFlight))
{
}

PagerNotifier::~PagerNotifier()
{
    // A link still open (a pager that took its notice and has not closed)
    // reports its close as it is deleted with this object's children, by
    // then after this object's own members are gone.
    for (QAbstractSocket* socket : findChildren<QAbstractSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect();
        socket->abort();
    }
}

bool PagerNotifier::meansNobodyListening(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: // nothing bound to the port
    case QAbstractSocket::NetworkError:           // host or network unreachable
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::SocketTimeoutError:
        return true;
    default: // out of descriptors or ports, not allowed, and the like: ours
        return false;
    }
}

void PagerNotifier::notify(const QString& ipv4, const QString& text,
                           std::function<void()> nobodyListening)
{
    if (m_pending.contains(ipv4)) {
        qCInfo(lcServer).noquote() << "notice to pager" << ipv4 << "folded into the one pending";
        return;
    }
    m_pending.insert(ipv4);
    m_waiting.append({ipv4, text, std::move(nobodyListening)});
    startWaiting();
}

void PagerNotifier::startWaiting()
{
    while (!m_waiting.isEmpty() && m_open < m_maxInFlight)
        send(m_waiting.takeFirst());
}

void PagerNotifier::ended(const QString& ipv4)
{
    --m_open;
    m_pending.remove(ipv4);
    // Later, not from inside the socket's own signal (a connect can fail
    // before connectToHost returns).
    QMetaObject::invokeMethod(this, &PagerNotifier::startWaiting, Qt::QueuedConnection);
}

void PagerNotifier::send(const Notice& notice)
{
    ++m_open;
    serverMetrics().linkOpened("notice");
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
    // delivered), an error, or the time-out. unanswered: the pager did not
    // take the connect (refused, unreachable, no answer).
    auto done = [this, socket, notice, written, reached](bool byPeer, bool unanswered) {
        if (socket->property("done").toBool()) return;
        socket->setProperty("done", true);
        serverMetrics().linkClosed("notice");
        const bool delivered = byPeer && *written && socket->bytesToWrite() == 0;
        qCInfo(lcServer).noquote()
            << "notice to pager" << notice.ipv4 << (delivered ? "delivered" : "not delivered");
        if (!*reached && unanswered && notice.nobodyListening) notice.nobodyListening();
        ended(notice.ipv4);
        Q_EMIT finished(notice.ipv4, delivered);
        socket->abort();
        socket->deleteLater();
    };
    auto send = [socket, text = notice.text, written] {
        socket->write(QByteArray("^") + wire::toWire(text));
        *written = true;
    };
    connect(socket, &QTcpSocket::connected, socket, [reached] { *reached = true; });
    if (m_identity) {
        connect(socket, &QSslSocket::encrypted, socket, send);
    } else {
        connect(socket, &QTcpSocket::connected, socket, send);
    }
    connect(socket, &QTcpSocket::disconnected, socket, [done] { done(true, false); });
    connect(socket, &QTcpSocket::errorOccurred, socket, [done](QAbstractSocket::SocketError e) {
        // The pager's own close after reading shows up as this error first.
        done(e == QAbstractSocket::RemoteHostClosedError, meansNobodyListening(e));
    });
    connect(timer, &QTimer::timeout, socket, [done] { done(false, true); });
    timer->setSingleShot(true);
    timer->start(m_timeoutMs);
    if (m_identity) {
        keys::presentIdentity(*socket, *m_identity);
        socket->connectToHostEncrypted(notice.ipv4, m_port);
    } else {
        socket->connectToHost(QHostAddress(notice.ipv4), m_port);
    }
}
