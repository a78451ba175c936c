#pragma once
// The voice-mail server: accepts client links on one event-driven thread,
// owns the store, the pager notices and the retention timer, and keeps the
// limits that links share: links and uploads per peer address, the memory of
// uploads in flight and of message bytes waiting to go out.

#include "LinkLimits.h"
#include "LookupBudget.h"
#include "MessageStore.h"
#include "OutputBudget.h"
#include "ServerConfig.h"
#include "SessionHost.h"
#include "SessionTimers.h"
#include "TlsListener.h"
#include "UploadBudget.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>

class ClientSession;
class AddressMail;
class HttpListener;
class PagerNotifier;
class QTcpSocket;
class LinkTransport;

class MailServer : public QObject, public SessionHost {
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
    const ServerConfig& config() const override { return m_config; }
    QString dataDir() const { return m_dataDir; }
    MessageStore& store() override { return *m_store; }
    // The TLS certificate's fingerprint; empty on a plain server.
    QString fingerprint() const { return m_fingerprint; }
    PagerNotifier& notifier() { return *m_notifier; }
    int connectionCount() const { return int(m_sessions.size()); }
    // The deadlines of every link, on one system timer.
    SessionTimers& timers() override { return m_timers; }

    // The HTTP listener (--http); null when off. Pages may be added to it.
    HttpListener* http() { return m_http.get(); }
    quint16 httpPort() const;

    // Upload bytes are counted as they arrive, against one budget for all
    // and a share of it for each peer address.
    UploadBudget& uploads() override { return m_uploads; }
    // Message bytes queued for peers, against one budget for all.
    OutputBudget& output() override { return m_output; }

    // What every per-address limit counts a peer by (see PeerKey.h).
    QString peerKeyOf(const QHostAddress& address) const override { return m_links.keyOf(address); }

    void noticeNewMail(const QString& recipient, const QString& pager,
                       const QString& sender) override;
    QObject* lastingContext() override { return this; }
    bool admitLookup(const QString& key, const QString& peer, const QString& target) override;
    bool hasDiskRoomFor(qint64 bytes) const override;
    // The server's mail to its users' mailboxes; null without --smtp.
    AddressMail* addressMail() override { return m_mail.get(); }

Q_SIGNALS:
    void connectionCountChanged(int count);
    // A retention run is over, with how many messages it removed.
    void retentionDone(int removed);

private:
    bool startHttp();
    void onNewConnection();
    void startSession(LinkTransport* link);
    void refuse(QTcpSocket* socket, const QString& peer, const char* why);
    void purge();
    void purgeNextBatch(qint64 nowSecs, int removedSoFar);

    ServerConfig m_config;
    QString m_dataDir;
    QString m_error;
    std::unique_ptr<MessageStore> m_store;
    std::unique_ptr<HttpListener> m_http; // before the store goes
    std::unique_ptr<AddressMail> m_mail;  // after the listener, whose pages use it
    QString m_fingerprint;
    LinkLimits m_links; // before the listener, which uses it
    TlsListener m_listener;
    QTimer m_purgeTimer;
    SessionTimers m_timers;
    QTimer m_resumeTimer;
    PagerNotifier* m_notifier;
    UploadBudget m_uploads;
    OutputBudget m_output;
    QSet<ClientSession*> m_sessions;
    LookupBudget m_lookupsPerKey;
    LookupBudget m_lookupsPerAddress;
    bool m_purging = false;
    int m_nextNumber = 1;
};
