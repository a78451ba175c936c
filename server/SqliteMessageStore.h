#pragma once
// The SQLite engine of the message store: one SQLite file in the data folder,
// worked on by a thread of its own so that a slow commit, a retention batch
// or a database held by an operator command (SQLite waits up to 5 s for it)
// never stalls the event thread. Calls queue up on that thread in order;
// results travel back to the event thread.

#include "MailStore.h"
#include "MessageStore.h"

#include <QObject>
#include <QPointer>
#include <QThread>

class SqliteMessageStore : public QObject, public MessageStore {
    Q_OBJECT
public:
    explicit SqliteMessageStore(QString dataDir, QObject* parent = nullptr);
    // Waits for the call under way, if any; calls still queued are dropped.
    ~SqliteMessageStore() override;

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
    // Runs `work` on the store thread, then `reply` with its result on this
    // object's thread if `context` still exists by then.
    template <class T>
    void run(QObject* context, std::function<T(MailStore&)> work, Reply<T> reply);
    // Runs `work` on the store thread; nobody waits for it.
    void post(std::function<void(MailStore&)> work);

    QString m_dataDir;
    QString m_error;
    MailStore m_store;
    QThread m_thread;
    QObject* m_worker; // lives on m_thread
};
