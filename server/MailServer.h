#pragma once
// The voice-mail server: accepts client links on one event-driven thread,
// owns the store, the pager notices and the retention timer.

#include "KeyAccess.h"
#include "KeyBindings.h"
#include "MailStore.h"
#include "ServerConfig.h"
#include "TlsListener.h"

#include <QObject>
#include <QSet>
#include <QTimer>

class ClientSession;
class PagerNotifier;

class MailServer : public QObject {
    Q_OBJECT
public:
    explicit MailServer(ServerConfig config, QObject* parent = nullptr);
    ~MailServer() override;

    // Opens the store, applies retention and starts listening.
    bool start();
    // Stops listening and drops every link.
    void stop();
    QString errorString() const { return m_error; }
    quint16 port() const { return m_listener.serverPort(); }
    const ServerConfig& config() const { return m_config; }
    QString dataDir() const { return m_dataDir; }
    MailStore& store() { return m_store; }
    KeyAccess& keyAccess() { return m_keyAccess; }
    // The TLS certificate's fingerprint; empty on a plain server.
    QString fingerprint() const { return m_fingerprint; }
    PagerNotifier& notifier() { return *m_notifier; }
    int connectionCount() const { return int(m_sessions.size()); }

    // Called by the sessions.
    void noticeNewMail(const QString& recipient, const QString& sender);
    // Uploads in flight share a memory budget so that many slow senders
    // cannot exhaust the server.
    bool reserveUpload(qint64 bytes);
    void releaseUpload(qint64 bytes);

Q_SIGNALS:
    void connectionCountChanged(int count);

private:
    void onNewConnection();
    void purge();

    ServerConfig m_config;
    QString m_dataDir;
    QString m_error;
    MailStore m_store;
    KeyBindings m_bindings;
    KeyAccess m_keyAccess;
    QString m_fingerprint;
    TlsListener m_listener;
    QTimer m_purgeTimer;
    QTimer m_resumeTimer;
    PagerNotifier* m_notifier;
    QSet<ClientSession*> m_sessions;
    qint64 m_uploadBudget;
    int m_nextNumber = 1;
};
