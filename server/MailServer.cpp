#include "MailServer.h"

#include "ClientSession.h"
#include "PagerNotifier.h"
#include "ServerIdentity.h"
#include "ServerLog.h"
#include "keys/Fingerprint.h"

#include <QDateTime>
#include <QTcpSocket>

MailServer::MailServer(ServerConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_keyAccess(m_bindings, m_config.closed),
      m_notifier(new PagerNotifier(m_config.pagerPort, m_config.noticeTimeoutMs, this)),
      m_uploadBudget(qMax<qint64>(64 * 1024 * 1024, 4 * qint64(m_config.maxMessageBytes)))
{
    m_dataDir = m_config.dataDir.isEmpty() ? MailStore::defaultDataDir() : m_config.dataDir;
    connect(&m_listener, &QTcpServer::newConnection, this, &MailServer::onNewConnection);
    // Out of descriptors: wait a moment instead of spinning on accept.
    connect(&m_listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qCWarning(lcServer).noquote() << "accept failed:" << m_listener.errorString();
        m_listener.pauseAccepting();
        m_resumeTimer.start();
    });
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(1000);
    connect(&m_resumeTimer, &QTimer::timeout, &m_listener, &QTcpServer::resumeAccepting);
    connect(&m_purgeTimer, &QTimer::timeout, this, &MailServer::purge);
}

MailServer::~MailServer()
{
    stop();
}

bool MailServer::start()
{
    if (!m_store.open(m_dataDir)) {
        m_error =
            QStringLiteral("cannot open the store in %1: %2").arg(m_dataDir, m_store.lastError());
        return false;
    }
    if (!m_bindings.open(m_dataDir)) {
        m_error = QStringLiteral("cannot open the key bindings in %1: %2")
                      .arg(m_dataDir, m_bindings.lastError());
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
        auto shared = std::make_shared<const keys::Identity>(std::move(*identity));
        m_listener.setIdentity(shared, m_config.stallTimeoutMs, m_config.maxConnections);
        m_notifier->setIdentity(shared);
    }
    purge();
    m_purgeTimer.start(m_config.purgeIntervalMs);
    // Qt's default backlog of 50 drops the handshakes of a larger burst, and
    // each dropped one waits a second or more for its retry; the kernel caps
    // this at net.core.somaxconn.
    m_listener.setListenBacklogSize(m_config.maxConnections);
    if (!m_listener.listen(m_config.listenAddress, m_config.port)) {
        m_error = QStringLiteral("cannot listen on %1:%2: %3")
                      .arg(m_config.listenAddress.toString())
                      .arg(m_config.port)
                      .arg(m_listener.errorString());
        return false;
    }
    qCInfo(lcServer).noquote() << QStringLiteral("listening on %1:%2, data in %3, %4 mode")
                                      .arg(m_listener.serverAddress().toString())
                                      .arg(m_listener.serverPort())
                                      .arg(m_dataDir, m_config.closed ? "closed" : "open");
    if (m_config.tls)
        qCInfo(lcServer).noquote()
            << "private links (TLS) only; certificate fingerprint" << m_fingerprint;
    return true;
}

void MailServer::stop()
{
    m_listener.close();
    m_purgeTimer.stop();
    const auto sessions = m_sessions;
    m_sessions.clear();
    for (ClientSession* s : sessions) {
        s->abort();
        delete s;
    }
}

void MailServer::onNewConnection()
{
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        if (m_sessions.size() >= m_config.maxConnections) {
            qCInfo(lcServer).noquote()
                << socket->peerAddress().toString() << "refused: too many connections";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* session = new ClientSession(socket, *this, m_nextNumber++);
        m_sessions.insert(session);
        connect(session, &ClientSession::finished, this, [this, session] {
            if (m_sessions.remove(session)) {
                session->deleteLater();
                Q_EMIT connectionCountChanged(int(m_sessions.size()));
            }
        });
        Q_EMIT connectionCountChanged(int(m_sessions.size()));
    }
}

void MailServer::noticeNewMail(const QString& recipient, const QString& sender)
{
    if (const auto pager = m_store.pagerOf(recipient))
        m_notifier->notify(*pager, QStringLiteral("New voice mail from %1").arg(sender));
}

bool MailServer::reserveUpload(qint64 bytes)
{
    if (bytes > m_uploadBudget) return false;
    m_uploadBudget -= bytes;
    return true;
}

void MailServer::releaseUpload(qint64 bytes)
{
    m_uploadBudget += bytes;
}

void MailServer::purge()
{
    const int gone = m_store.purge(QDateTime::currentSecsSinceEpoch(), m_config.keepDays,
                                   m_config.keepRetrievedDays);
    if (gone > 0) qCInfo(lcServer).noquote() << "retention removed" << gone << "message(s)";
}
