/*
 * Runs the server from start() to stop() and turns accepted sockets into sessions. Plain sockets
 * come through onNewConnection() and take their place in the limits there, while TLS links come
 * through linkReady with their place already taken. Both end in startSession(), whose finished
 * handler gives the place back. The sessions share the store, the limits and the timers held here.
 * Retention runs beside them in batches, each started from the callback of the one before.
 */
#include "MailServer.h"

#include "ClientSession.h"
#include "DiskRoom.h"
#include "LinkTransport.h"
#include "PagerNotifier.h"
#include "PeerKey.h"
#include "ServerIdentity.h"
#include "ServerLog.h"
#include "StoreFactory.h"
#include "TlsContext.h"
#include "http/HttpListener.h"
#include "http/ServicePages.h"
#include "mail/AddressMail.h"
#include "metrics/ServerMetrics.h"

#include "keys/Fingerprint.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QTcpSocket>

// The store is created here but opened in start(), which can report a failure through
// errorString().
MailServer::MailServer(ServerConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_links(m_config.maxConnections, m_config.maxConnectionsPerAddress,
              m_config.ipv6PrefixLength),
      m_notifier(new PagerNotifier(m_config.pagerPort, m_config.noticeTimeoutMs,
                                   m_config.maxNoticesInFlight, this)),
      m_uploads(m_config.maxUploadsPerAddress, m_config.uploadMemoryBytes,
                m_config.uploadMemoryOfOneAddress()),
      m_output(m_config.outputMemoryBytes), m_lookupsPerKey(m_config.lookupsPerKey),
      m_lookupsPerAddress(m_config.lookupsPerAddress)
{
    m_dataDir = StoreFactory::dataDirOf(m_config);
    m_store = StoreFactory::create(m_config);
    connect(&m_listener, &QTcpServer::newConnection, this, &MailServer::onNewConnection);
    connect(&m_listener, &TlsListener::linkReady, this, &MailServer::startSession);
    // Out of descriptors: wait a moment instead of spinning on accept.
    connect(&m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qCWarning(lcServer).noquote() << "accept failed:" << m_listener.errorString();
        m_listener.pauseAccepting();
        m_resumeTimer.start();
    });
    // Each accept error starts one pause of 1000 ms; if accepting fails again afterwards, the
    // handler above starts the next.
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(1000);
    connect(&m_resumeTimer, &QTimer::timeout, &m_listener, &QTcpServer::resumeAccepting);
    connect(&m_purgeTimer, &QTimer::timeout, this, &MailServer::purge);
}

MailServer::~MailServer()
{
    stop();
    m_http.reset(); // its pages use the store
    m_mail.reset(); // and the address mail
    // The sessions went first; the store thread finishes its call under way.
    m_store.reset();
}

// Listening comes after the store, the TLS identity and the address mail, so no link is accepted
// before what it needs is there. On false the reason is in errorString().
bool MailServer::start()
{
    if (!m_store->open()) {
        m_error = QStringLiteral("cannot open the store (%1): %2")
                      .arg(StoreFactory::describe(m_config), m_store->lastError());
        return false;
    }
    if (m_config.tls) {
        QString why;
        auto identity = ServerIdentity::load(m_config, m_dataDir, &why);
        if (!identity) {
            m_error = QStringLiteral("no TLS certificate: %1").arg(why);
            return false;
        }
        m_fingerprint = keys::fingerprint(identity->certificate);
        std::shared_ptr<const TlsContext> context =
            TlsContext::make(*identity, m_config.tlsSessionsKept, &why);
        if (!context) {
            m_error = QStringLiteral("TLS not usable: %1").arg(why);
            return false;
        }
        // The identity is moved only now, because the fingerprint and the context above are both
        // made from it.
        auto shared = std::make_shared<const keys::Identity>(std::move(*identity));
        TlsListener::Settings tls;
        // The shorter limit wins: with a handshake timeout of 10000 ms and a stall timeout of 5000
        // ms, a handshake gets 5000 ms.
        tls.handshakeTimeoutMs = qMin(m_config.handshakeTimeoutMs, m_config.stallTimeoutMs);
        tls.refusalHoldMs = m_config.stallTimeoutMs;
        tls.handshakesPerAddress = m_config.handshakesPerAddress;
        tls.handshakeThreads = m_config.handshakeThreads;
        m_listener.setContext(std::move(context), m_links, m_timers, tls);
        m_notifier->setIdentity(shared);
    }
    if (m_config.mail.enabled()) {
        m_mail = std::make_unique<AddressMail>(m_config, *m_store);
        if (!m_mail->start(&m_error)) return false;
    }
    // Starts a first run at once, for messages that fell due while the server was down; the timer
    // would otherwise wait a full interval.
    purge();
    m_purgeTimer.start(m_config.purgeIntervalMs);
    // Qt's default backlog of 50 drops the handshakes of a larger burst, and
    // each dropped one waits a second or more for its retry; the kernel caps
    // this at net.core.somaxconn.
    m_listener.setListenBacklogSize(m_config.maxConnections);
    m_listener.setProxy(QNetworkProxy::NoProxy); // a proxy in the environment is for the web
    if (!m_listener.listen(m_config.listenAddress, m_config.port)) {
        m_error = QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(m_config.listenAddress.toString())
                      .arg(m_config.port)
                      .arg(m_listener.errorString());
        return false;
    }
    qCInfo(lcServer).noquote() << QStringLiteral("listening on %1:%2, %3, %4 mode")
                                      .arg(m_listener.serverAddress().toString())
                                      .arg(m_listener.serverPort())
                                      .arg(StoreFactory::describe(m_config),
                                           m_config.closed ? "closed" : "open");
    if (m_config.tls)
        qCInfo(lcServer).noquote()
            << "private links (TLS) only; certificate fingerprint" << m_fingerprint;
    return !m_config.http || startHttp();
}

bool MailServer::startHttp()
{
    HttpListener::Limits limits;
    limits.maxConnections = m_config.httpMaxConnections;
    // One address gets a quarter of the HTTP connections, but at least one: 64 gives 16, while 3 /
    // 4 is 0 and is raised to 1.
    limits.maxConnectionsPerAddress = qMax(1, m_config.httpMaxConnections / 4);
    m_http = std::make_unique<HttpListener>(limits);
    ServicePages::install(*m_http, *m_store, this);
    if (!m_http->listen(m_config.httpAddress, m_config.httpPort, &m_error)) return false;
    // These pages are given the listener's port, so they are installed after listen().
    if (m_mail && (m_config.confirmAddresses || m_config.mailNotices))
        m_mail->installPages(*m_http, m_http->port());
    qCInfo(lcServer).noquote()
        << QStringLiteral("HTTP on %1:%2").arg(m_config.httpAddress.toString()).arg(m_http->port());
    return true;
}

quint16 MailServer::httpPort() const
{
    return m_http ? m_http->port() : 0;
}

void MailServer::stop()
{
    m_listener.close();
    // Links still in their handshake are not in m_sessions yet, so the loop below would miss them.
    m_listener.dropHandshakes();
    m_purgeTimer.stop();
    // The set is emptied before any session is aborted. Should abort() emit finished, the handler
    // in startSession() no longer finds the session there, and so neither releases its place nor
    // deletes it a second time. The loop walks the copy.
    const auto sessions = m_sessions;
    m_sessions.clear();
    for (ClientSession* s : sessions) {
        serverMetrics().linkClosed(m_listener.isTls() ? "tls" : "plain");
        s->abort();
        delete s;
    }
    // The sessions dropped above did not release their places one by one, so all counts are reset
    // together.
    m_links.clear();
}

void MailServer::refuse(QTcpSocket* socket, const QString& peer, const char* why)
{
    qCInfo(lcServer).noquote() << peerForLog(socket->peerAddress(), peer) << "refused:" << why;
    serverMetrics().refused(why);
    // The client takes any first answer as its login reply and shows a
    // refusal as one; the kernel still sends it after the close.
    socket->write(QByteArray(wire::RefusedLeadField) + why + "\r\n");
    // abort() discards what Qt still buffers, so the line has to reach the kernel first.
    socket->flush();
    socket->abort();
    socket->deleteLater();
}

void MailServer::onNewConnection()
{
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        const QString peer = peerKeyOf(socket->peerAddress());
        // (TLS links come by linkReady, in their place in the limits.)
        const auto verdict = m_links.admit(peer);
        // Neither refusal has taken a place, so there is none to give back.
        if (verdict == LinkLimits::Verdict::ServerFull) {
            refuse(socket, peer, "Server busy, try again later");
            continue;
        }
        if (verdict == LinkLimits::Verdict::AddressFull) {
            refuse(socket, peer, "Too many connections from your address, try again later");
            continue;
        }
        startSession(new LinkTransport(socket));
    }
}

void MailServer::startSession(LinkTransport* link)
{
    // The link has its place in the limits; the session gives it back.
    const QString peer = peerKeyOf(link->peerAddress());
    auto* session = new ClientSession(link, *this, m_nextNumber++, this);
    m_sessions.insert(session);
    const char* kind = m_listener.isTls() ? "tls" : "plain";
    serverMetrics().linkOpened(kind);
    // The handler keeps the peer key computed at the start: a Qt socket forgets its peer address
    // when it disconnects, and release() needs a key to count down.
    connect(session, &ClientSession::finished, this, [this, session, peer, kind] {
        // remove() succeeds once per session, so a repeated finished, or one that comes after
        // stop() has emptied the set, does not release a second place.
        if (m_sessions.remove(session)) {
            serverMetrics().linkClosed(kind);
            m_links.release(peer);
            // The session is still inside its own signal here, so it is deleted later from the
            // event loop.
            session->deleteLater();
            Q_EMIT connectionCountChanged(int(m_sessions.size()));
        }
    });
    Q_EMIT connectionCountChanged(int(m_sessions.size()));
}

void MailServer::noticeNewMail(const QString& recipient, const QString& pager,
                               const QString& sender)
{
    // A notice that finds nobody listening there means the pager is gone
    // without saying so: whoever holds that address next is not told.
    m_notifier->notify(
        pager, QStringLiteral("New voice mail from %1").arg(sender), [this, recipient, pager] {
            qCInfo(lcServer).noquote() << "pager of" << recipient << "at" << pager << "forgotten";
            // Names the pager that failed as well as the recipient, who may have registered
            // another one since the notice was sent.
            m_store->clearPager(recipient, pager);
        });
}

void MailServer::purge()
{
    // A timer tick during a run is dropped. m_purging stays set until the run's last batch has
    // reported back.
    if (m_purging) return;
    m_purging = true;
    // The time is taken once, so every batch of a run works with the same cutoffs.
    purgeNextBatch(QDateTime::currentSecsSinceEpoch(), 0);
}

void MailServer::purgeNextBatch(qint64 nowSecs, int removedSoFar)
{
    // Batch after batch, each its own store call, so requests of the links
    // are served between them.
    const int batch = m_config.purgeBatch;
    m_store->purgeBatch(nowSecs, m_config.keepDays, m_config.keepRetrievedDays, batch, this,
                        [this, nowSecs, removedSoFar, batch](int gone) {
                            // A failed batch reports a negative number, which must not lower the
                            // total of the batches before it.
                            const int total = removedSoFar + qMax(gone, 0);
                            // A full batch means more may be due. With batches of 500 and 1200
                            // messages due, the calls remove 500, 500 and 200, and the short one
                            // ends the run with a total of 1200. A negative result ends it too.
                            if (gone == batch) return purgeNextBatch(nowSecs, total);
                            m_purging = false;
                            if (gone < 0) qCWarning(lcServer) << "retention failed";
                            if (total > 0)
                                qCInfo(lcServer).noquote()
                                    << "retention removed" << total << "message(s)";
                            Q_EMIT retentionDone(total);
                        });
}

bool MailServer::hasDiskRoomFor(qint64 bytes) const
{
    if (!m_config.databaseUrl.isEmpty()) return true;
    // With a reserve of 100 megabytes, an upload of 5000000 bytes needs 104857600 + 5000000 =
    // 109857600 bytes free. The cast to qint64 matters: a 32-bit product would overflow from 2048
    // megabytes on.
    const auto free = DiskRoom::freeBytes(m_dataDir);
    // A disk that cannot be asked is not taken for a full one.
    return !free || *free >= qint64(m_config.diskReserveMegabytes) * 1024 * 1024 + bytes;
}

bool MailServer::admitLookup(const QString& key, const QString& peer, const QString& target)
{
    // An asker with a key must pass both budgets, one without a key only that of its address. One
    // time serves the checks and the records, so they see the same window.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Counted only when both allow it: a refusal spends neither budget.
    if (!key.isEmpty() && !m_lookupsPerKey.allows(key, target, now)) return false;
    if (!m_lookupsPerAddress.allows(peer, target, now)) return false;
    if (!key.isEmpty()) m_lookupsPerKey.record(key, target, now);
    m_lookupsPerAddress.record(peer, target, now);
    return true;
}
