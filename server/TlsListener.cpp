#include "TlsListener.h"

#include "LinkTransport.h"
#include "PeerKey.h"
#include "ServerLog.h"
#include "SessionTimers.h"
#include "TlsContext.h"
#include "TlsEngine.h"
#include "keys/TlsRecord.h"
#include "metrics/ServerMetrics.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {
const char* refusalOf(LinkLimits::Verdict verdict)
{
    return verdict == LinkLimits::Verdict::AddressFull ? "too many links from this address"
                                                       : "too many links";
}
} // namespace

// A link in its handshake; a child of the link, so that it (and its
// deadline, whose action may be what drops the link) goes with the link.
struct TlsListener::Pending : QObject {
    using QObject::QObject;
    QString peer;
    bool refused = false; // a plain link, told why
    std::unique_ptr<SessionTimer> deadline;
};

TlsListener::TlsListener(QObject* parent) : QTcpServer(parent) {}

TlsListener::~TlsListener()
{
    dropHandshakes();
}

void TlsListener::setContext(std::shared_ptr<const TlsContext> context, LinkLimits& limits,
                             SessionTimers& timers, const Settings& settings)
{
    m_context = std::move(context);
    m_limits = &limits;
    m_timers = &timers;
    m_settings = settings;
    m_budget.setRate(settings.handshakesPerAddress);
    m_runner = std::make_unique<HandshakeRunner>(settings.handshakeThreads);
}

void TlsListener::incomingConnection(qintptr handle)
{
    if (!m_context) {
        QTcpServer::incomingConnection(handle);
        return;
    }
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    // Closed at once, before anything is spent on it: a refusal line could
    // only be sent inside TLS, after a handshake, which is what is saved.
    const QString peer = m_limits->keyOf(socket->peerAddress());
    const auto refuse = [&](const char* why, bool log) {
        if (log)
            qCInfo(lcServer).noquote() << peerForLog(socket->peerAddress(), peer)
                                       << "refused before its handshake:" << why;
        socket->abort();
        socket->deleteLater();
    };
    switch (m_budget.take(peer, m_timers->now())) {
    case HandshakeBudget::Verdict::Taken:
        break;
    case HandshakeBudget::Verdict::JustSpent:
        // Logged once a run: a flood would otherwise write a line a link.
        return refuse("handshake budget of the address spent (further links are closed "
                      "unlogged until it refills)",
                      true);
    case HandshakeBudget::Verdict::Spent:
        return refuse("", false);
    }
    // A link in its handshake holds a descriptor and the server's time
    // like a session, so it takes its place in the limits now: links that
    // never start a handshake cannot crowd out other addresses.
    const LinkLimits::Verdict verdict = m_limits->admit(peer);
    if (verdict != LinkLimits::Verdict::Admitted) return refuse(refusalOf(verdict), true);

    auto* link = new LinkTransport(socket, this);
    auto* pending = new Pending(link);
    pending->peer = peer;
    pending->deadline = std::make_unique<SessionTimer>(*m_timers, [this, link, pending] {
        drop(link, pending->refused ? QString() : QStringLiteral("handshake timed out"));
    });
    pending->deadline->start(m_settings.handshakeTimeoutMs);
    m_pending.insert(link, pending);
    serverMetrics().linkOpened("tls-handshake");
    connect(link, &LinkTransport::readyRead, this, [this, link] { sniff(link); });
    connect(link, &LinkTransport::handshakeFinished, this, [this, link] { handOn(link); });
    connect(link, &LinkTransport::handshakeFailed, this,
            [this, link](const QString& why) { drop(link, why); });
    connect(link, &LinkTransport::disconnected, this, [this, link] { drop(link); });
}

void TlsListener::sniff(LinkTransport* link)
{
    Pending* pending = m_pending.value(link);
    if (!pending) return;
    QTcpSocket& socket = link->socket();
    if (pending->refused) {
        socket.readAll(); // takes no request
        return;
    }
    char first = 0;
    if (socket.peek(&first, 1) < 1) return;
    if (keys::opensTlsHandshake(first)) {
        disconnect(link, &LinkTransport::readyRead, this, nullptr);
        link->startServerTls(std::make_shared<TlsEngine>(m_context->get()), *m_runner);
        return;
    }
    qCInfo(lcServer).noquote() << socket.peerAddress().toString()
                               << "refused: a plain link to a TLS server";
    pending->refused = true;
    socket.readAll();
    // As with any refused login, the link stays open: the client shows the
    // line until the user leaves (closing at once would have the client
    // report "Server Offline" and clear the line). It is held as long as
    // a refused login is, still in its place in the limits.
    socket.write(PlainRefusal);
    pending->deadline->start(m_settings.refusalHoldMs);
}

void TlsListener::handOn(LinkTransport* link)
{
    // The link keeps its place in the limits: the session gives it back.
    Pending* pending = m_pending.take(link);
    if (!pending) return;
    pending->deadline->stop();
    pending->deleteLater();
    serverMetrics().tlsHandshakeEnded(true);
    disconnect(link, nullptr, this, nullptr);
    link->setParent(nullptr);
    Q_EMIT linkReady(link);
    // A request that came with the end of the handshake is already waiting.
    QMetaObject::invokeMethod(
        link,
        [link] {
            if (link->bytesAvailable() > 0) Q_EMIT link->readyRead();
        },
        Qt::QueuedConnection);
}

void TlsListener::drop(LinkTransport* link, const QString& why)
{
    Pending* pending = m_pending.take(link);
    if (!pending) return;
    pending->deadline->stop();
    serverMetrics().tlsHandshakeEnded(false);
    if (!why.isEmpty())
        qCInfo(lcServer).noquote()
            << peerForLog(link->peerAddress(), pending->peer) << "handshake failed:" << why;
    m_limits->release(pending->peer);
    disconnect(link, nullptr, this, nullptr);
    link->abort();
    link->deleteLater();
}

void TlsListener::dropHandshakes()
{
    const auto links = m_pending.keys();
    for (LinkTransport* link : links)
        drop(link);
}
