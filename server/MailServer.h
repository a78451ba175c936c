#pragma once
// The voice-mail server: accepts client links on one event-driven thread,
// owns the store, the pager notices and the retention timer, and keeps the
// limits that links share: links and uploads per peer address, the memory of
// uploads in flight and of message bytes waiting to go out.

#include "LinkLimits.h"
#include "LookupBudget.h"
#include "MessageStore.h"
#include "ServerConfig.h"
#include "SessionTimers.h"
#include "TlsListener.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <memory>

class ClientSession;
class HttpListener;
class PagerNotifier;
class QTcpSocket;

class MailServer : public QObject {
    Q_OBJECT
public:
    explicit MailServer(ServerConfig config, QObject* parent = nullptr);
    ~MailServer() override;

    // Opens the store, starts retention and starts listening.
    bool start();
    // Stops listening and drops every link.
    void stop();
    QString errorString() const { return m_error; }
    quint16 port() const { return m_listener.serverPort(); }
    const ServerConfig& config() const { return m_config; }
    QString dataDir() const { return m_dataDir; }
    MessageStore& store() { return *m_store; }
    // The TLS certificate's fingerprint; empty on a plain server.
    QString fingerprint() const { return m_fingerprint; }
    PagerNotifier& notifier() { return *m_notifier; }
    int connectionCount() const { return int(m_sessions.size()); }
    // The deadlines of every link, on one system timer.
    SessionTimers& timers() { return m_timers; }

    // The HTTP listener (--http); null when off. Pages may be added to it.
    HttpListener* http() { return m_http.get(); }
    quint16 httpPort() const;

    // What every per-address limit counts a peer by (see PeerKey.h).
    QString peerKeyOf(const QHostAddress& address) const { return m_links.keyOf(address); }

    // Called by the sessions.
    void noticeNewMail(const QString& recipient, const QString& pager, const QString& sender);
    // Uploads at once per peer address.
    bool beginUpload(const QString& peer);
    void endUpload(const QString& peer);
    // Upload bytes are counted as they arrive, against one budget for all
    // and a share of it for each peer address.
    enum class UploadRoom { Taken, ServerFull, AddressFull };
    UploadRoom chargeUpload(const QString& peer, qint64 bytes);
    void releaseUpload(const QString& peer, qint64 bytes);
    // Whether the disk keeps its reserve (--disk-reserve-mb) after `bytes`
    // more are stored; always on a PostgreSQL store, whose disk is the
    // database server's.
    bool hasDiskRoomFor(qint64 bytes) const;
    // Whether a link may look up `target`: against the lookups of its key
    // (empty on a plain link) and of its peer address in the last hour.
    bool admitLookup(const QString& key, const QString& peer, const QString& target);
    // Message bytes queued for peers, against one budget for all; a session
    // refused here waits for wakeOutputWaiters().
    bool chargeOutput(qint64 bytes, ClientSession* waiter);
    void releaseOutput(qint64 bytes);

Q_SIGNALS:
    void connectionCountChanged(int count);
    // A retention run is over, with how many messages it removed.
    void retentionDone(int removed);

private:
    bool startHttp();
    void onNewConnection();
    void refuse(QTcpSocket* socket, const QString& peer, const char* why);
    void purge();
    void purgeNextBatch(qint64 nowSecs, int removedSoFar);

    ServerConfig m_config;
    QString m_dataDir;
    QString m_error;
    std::unique_ptr<MessageStore> m_store;
    std::unique_ptr<HttpListener> m_http; // before the store goes
    QString m_fingerprint;
    LinkLimits m_links; // before the listener, which uses it
    TlsListener m_listener;
    QTimer m_purgeTimer;
    SessionTimers m_timers;
    QTimer m_resumeTimer;
    PagerNotifier* m_notifier;
    QSet<ClientSession*> m_sessions;
    QHash<QString, int> m_uploadsPerAddress;
    qint64 m_uploadBytes = 0;
    QHash<QString, qint64> m_uploadBytesPerAddress;
    qint64 m_outputBytes = 0;
    QList<QPointer<ClientSession>> m_outputWaiters;
    LookupBudget m_lookupsPerKey;
    LookupBudget m_lookupsPerAddress;
    bool m_purging = false;
    int m_nextNumber = 1;
};
