#pragma once
// The PostgreSQL engine of the message store, for several servers sharing
// one database. A few store threads each hold a connection of their own and
// run libpq's plain calls there, so the event thread never waits on the
// database, and one link's slow call (a large message, a row another server
// holds) does not hold up the calls of the others.
//
// Calls that concern the same address are carried out one after another in
// the order they were made (a pager registered and then looked up); others
// run side by side. A store thread whose connection broke (the database
// restarted) connects again before its next call; a call that cannot reach
// the database answers with the failure at once.

#include "MessageStore.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

class PgMailStore;
class PgStoreThread;

class PgMessageStore : public QObject, public MessageStore {
    Q_OBJECT
public:
    struct Settings {
        QString url;                  // libpq connection string or URI
        int connections = 4;          // store threads, one connection each
        qint64 purgeEverySecs = 3600; // the group's retention runs this often
        int statementDelayMs = 0;     // test knob: added before every statement
        // A call that waits longer for a lock fails ("Server busy"), as
        // the SQLite engine gives up on a held file.
        int lockWaitMs = 5000;
    };

    explicit PgMessageStore(Settings settings, QObject* parent = nullptr);
    // Waits for the calls under way; calls still queued are dropped.
    ~PgMessageStore() override;

    bool open() override;
    QString lastError() const override { return m_error; }

    void logIn(const QString& address, bool createAccount, int listLimit, qint64 nowSecs,
               QObject* context, Reply<LoginResult> reply) override;
    void hasAccount(const QString& address, QObject* context,
                    Reply<std::optional<bool>> reply) override;
    void checkRecipient(const QString& address, int mailboxLimit, QObject* context,
                        Reply<RecipientCheck> reply) override;
    void storeMessage(const QString& recipient, const QString& sender, const QByteArray& body,
                      qint64 nowSecs, QObject* context,
                      Reply<std::optional<StoredMessage>> reply) override;
    void messageSize(const QString& recipient, qint64 id, QObject* context,
                     Reply<std::optional<qint64>> reply) override;
    void readBody(const QString& recipient, qint64 id, qint64 offset, qint64 length,
                  QObject* context, Reply<std::optional<QByteArray>> reply) override;
    void markRetrieved(qint64 id, qint64 nowSecs) override;
    void setPager(const QString& address, const QString& ipv4) override;
    void clearPager(const QString& address, const std::optional<QString>& onlyIfAt) override;
    void pagerOf(const QString& address, QObject* context, Reply<PagerLookup> reply) override;
    void purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                    QObject* context, Reply<int> reply) override;
    void addAccount(const QString& address, qint64 nowSecs, QObject* context,
                    Reply<bool> reply) override;
    void removeAccount(const QString& address, QObject* context,
                       Reply<std::optional<bool>> reply) override;
    void accounts(QObject* context, Reply<std::optional<QStringList>> reply) override;
    void keyOwner(const QString& address, QObject* context, Reply<KeyOwner> reply) override;
    void claimKey(const QString& address, const QString& key, QObject* context,
                  Reply<KeyOwner> reply) override;
    void bindKey(const QString& address, const QString& key, QObject* context,
                 Reply<bool> reply) override;
    void freeKey(const QString& address, QObject* context,
                 Reply<std::optional<bool>> reply) override;
    void publishRecord(const QString& address, const QString& key, const QByteArray& record,
                       const QByteArray& certificate, QObject* context, Reply<bool> reply) override;
    void sealingRecord(const QString& address, QObject* context,
                       Reply<SealingRecordEntry> reply) override;

private:
    // One call waiting for a store thread.
    struct Job {
        QString key; // calls with the same key run in order; empty: any time
        // A call that changes nothing twice over is tried again once on a
        // fresh connection when the first found the old one broken.
        bool retryable = true;
        std::function<std::function<void()>(PgMailStore&)> work; // returns the reply
    };

    template <class T>
    void run(const QString& key, bool retryable, QObject* context,
             std::function<T(PgMailStore&)> work, Reply<T> reply);
    void post(const QString& key, std::function<void(PgMailStore&)> work);
    void dispatch();
    void finished(PgStoreThread* thread, const QString& key);

    Settings m_settings;
    QString m_error;
    std::vector<std::unique_ptr<PgStoreThread>> m_threads;
    QList<PgStoreThread*> m_idle;
    QList<Job> m_queue;
    QSet<QString> m_busyKeys;
    bool m_purgeRunClaimed = false;
};
