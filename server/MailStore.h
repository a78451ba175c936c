#pragma once
// The server's tables in one SQLite file (WAL), used synchronously: by the
// SQLite engine on its store thread, and by tests that look at a store. Every
// change is one transaction; values reach SQL only as bound parameters.

#include "MessageStore.h"
#include "SqliteConnection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class MailStore {
public:
    static constexpr const char* FileName = "kestra-server.sqlite";
    // The per-user data folder used when none is given.
    static QString defaultDataDir();

    // Creates the folder and the schema when missing.
    bool open(const QString& dataDir);
    QString lastError() const { return m_error; }

    // nullopt: the store failed.
    std::optional<bool> hasAccount(const QString& address);
    // True when the account exists afterwards.
    bool addAccount(const QString& address, qint64 nowSecs);
    // Removes the account with its messages; false when there was none.
    std::optional<bool> removeAccount(const QString& address);
    // nullopt: the store failed.
    std::optional<QStringList> listAccounts();
    QStringList accounts() { return listAccounts().value_or(QStringList{}); }

    RecipientCheck checkRecipient(const QString& address, int mailboxLimit);
    // Stores one message; the returned number is never reused.
    std::optional<qint64> storeMessage(const QString& recipient, const QString& sender,
                                       const QByteArray& body, qint64 nowSecs);
    // Newest first; nullopt: the store failed.
    std::optional<QList<MessageInfo>> listMessages(const QString& recipient, int limit);
    QList<MessageInfo> messages(const QString& recipient, int limit)
    {
        return listMessages(recipient, limit).value_or(QList<MessageInfo>{});
    }
    int messageCount(const QString& recipient);
    std::optional<qint64> messageSize(const QString& recipient, qint64 id);
    std::optional<QByteArray> messageBody(const QString& recipient, qint64 id);
    std::optional<QByteArray> readBody(const QString& recipient, qint64 id, qint64 offset,
                                       qint64 length);
    void markRetrieved(qint64 id, qint64 nowSecs);
    // When the message was first retrieved; nullopt while it has not been.
    std::optional<qint64> retrievedAt(qint64 id);

    void setPager(const QString& address, const QString& ipv4);
    void clearPager(const QString& address);
    // Only while the pager of `address` is still registered at `ipv4`.
    void clearPagerAt(const QString& address, const QString& ipv4);
    std::optional<QString> pagerOf(const QString& address) { return lookUpPager(address).address; }
    PagerLookup lookUpPager(const QString& address);

    // Which key owns which address on private links (see MessageStore).
    KeyOwner keyOwner(const QString& address);
    KeyOwner claimKey(const QString& address, const QString& key);
    bool bindKey(const QString& address, const QString& key);
    std::optional<bool> freeKey(const QString& address);
    // Sealed voice mail: the same meaning as the store interface's calls.
    bool publishRecord(const QString& address, const QString& key, const QByteArray& record,
                       const QByteArray& certificate);
    SealingRecordEntry sealingRecord(const QString& address);

    // Retention: unretrieved messages go after keepDays, retrieved ones
    // keepRetrievedDays after their first retrieval. Removes at most `batch`
    // and returns how many went, -1 on failure.
    int purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch);
    // Every batch until none is left; returns how many went.
    int purge(qint64 nowSecs, int keepDays, int keepRetrievedDays);

private:
    bool fail();
    SqliteConnection m_db;
    QString m_error;
};
