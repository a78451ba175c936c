#pragma once
// The server's tables in a PostgreSQL database, used synchronously over one
// connection: by each store thread of the PostgreSQL engine, by the
// operator's commands and by the migration. The operations mean what those
// of the SQLite store (MailStore) mean; several servers may use one database
// at once.

#include "MessageStore.h"
#include "PgConnection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class PgMailStore {
public:
    // Connects and creates or upgrades the schema.
    bool open(const QString& url);
    // Connects again after the database server went away; false while it
    // is still out of reach.
    bool reconnect();
    bool isBroken() const { return m_db.isBroken(); }
    QString lastError() const { return m_db.lastError(); }
    PgConnection& connection() { return m_db; }

    // Admits `address` (creating its account when createAccount), forgets
    // its pager and lists its newest messages.
    LoginResult logIn(const QString& address, bool createAccount, int listLimit, qint64 nowSecs);
    std::optional<bool> hasAccount(const QString& address);
    bool addAccount(const QString& address, qint64 nowSecs);
    std::optional<bool> removeAccount(const QString& address);
    std::optional<QStringList> listAccounts();

    RecipientCheck checkRecipient(const QString& address, int mailboxLimit);
    // Commits the message before returning; the number comes from a
    // sequence that every server on the database shares.
    std::optional<StoredMessage> storeMessage(const QString& recipient, const QString& sender,
                                              const QByteArray& body, qint64 nowSecs);
    std::optional<QList<MessageInfo>> listMessages(const QString& recipient, int limit);
    std::optional<qint64> messageSize(const QString& recipient, qint64 id);
    std::optional<QByteArray> readBody(const QString& recipient, qint64 id, qint64 offset,
                                       qint64 length);
    void markRetrieved(qint64 id, qint64 nowSecs);
    // When the message was first retrieved; nullopt while it has not been.
    std::optional<qint64> retrievedAt(qint64 id);

    void setPager(const QString& address, const QString& ipv4);
    void clearPager(const QString& address);
    void clearPagerAt(const QString& address, const QString& ipv4);
    std::optional<QString> pagerOf(const QString& address) { return lookUpPager(address).address; }
    PagerLookup lookUpPager(const QString& address);

    // Key bindings: the same meaning as the store interface's calls.
    KeyOwner keyOwner(const QString& address);
    KeyOwner claimKey(const QString& address, const QString& key);
    bool bindKey(const QString& address, const QString& key);
    std::optional<bool> freeKey(const QString& address);
    // Sealed voice mail: the same meaning as the store interface's calls.
    bool publishRecord(const QString& address, const QString& key, const QByteArray& record,
                       const QByteArray& certificate);
    SealingRecordEntry sealingRecord(const QString& address);

    // One batch of retention. With claimEverySecs, the batch first claims
    // the run for the whole group of servers: it removes nothing (and
    // answers 0) while another server is purging or one purged less than
    // that long ago. -1: the store failed.
    int purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                   std::optional<qint64> claimEverySecs);

    // True when the database holds no account, no message and no key
    // binding (a migration's target must be empty).
    std::optional<bool> isEmpty();

private:
    PgConnection m_db;
};
