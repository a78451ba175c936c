#pragma once
// The server's tables in a PostgreSQL database, used over one connection:
// by each store thread of MessageStore, by the operator's commands and by
// the migration. Several servers may use one database at once: message
// numbers come from a sequence they share, and retention is claimed for
// the whole group.

#include "PgConnection.h"
#include "StoreTables.h"

#include <QString>
#include <chrono>

class PgTables : public StoreTables {
public:
    // Connects and creates or upgrades the schema.
    bool open(const QString& url);
    QString lastError() const override { return m_db.lastError(); }
    PgConnection& connection() { return m_db; }

    LoginResult logIn(const QString& address, bool createAccount, int listLimit, qint64 nowSecs,
                      const NewAccountLimit& newAccounts) override;
    std::optional<bool> hasAccount(const QString& address) override;
    bool addAccount(const QString& address, qint64 nowSecs) override;
    std::optional<bool> removeAccount(const QString& address) override;
    std::optional<QStringList> listAccounts() override;

    std::optional<SendCounts> sendCounts(const QString& recipient, const QString& sender,
                                         qint64 nowSecs, bool& failed) override;
    using StoreTables::storeMessage;
    std::optional<StoredMessage> storeMessage(const QString& recipient, const QString& sender,
                                              const QByteArray& body, qint64 nowSecs,
                                              const SendLimits& limits,
                                              const QString& uploadId = {}) override;
    std::optional<qint64> clearMailbox(const QString& address) override;
    std::optional<QList<MessageInfo>> listMessages(const QString& recipient, int limit) override;
    std::optional<qint64> messageSize(const QString& recipient, qint64 id) override;
    std::optional<QByteArray> readBody(const QString& recipient, qint64 id, qint64 offset,
                                       qint64 length) override;
    void markRetrieved(qint64 id, qint64 nowSecs) override;
    std::optional<qint64> retrievedAt(qint64 id) override;

    void setPager(const QString& address, const QString& ipv4) override;
    void clearPager(const QString& address, const std::optional<QString>& onlyIfAt) override;
    PagerLookup pagerOf(const QString& address) override;

    KeyOwner keyOwner(const QString& address) override;
    KeyOwner claimKey(const QString& address, const QString& key) override;
    bool bindKey(const QString& address, const QString& key) override;
    std::optional<bool> freeKey(const QString& address) override;
    bool publishRecord(const QString& address, const QString& key, const QByteArray& record,
                       const QByteArray& certificate) override;
    SealingRecordEntry sealingRecord(const QString& address) override;

    int purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                   std::optional<qint64> claimEverySecs) override;

    // Mail to the users' mailboxes: mail/PgMailTables.cpp.
    ConfirmationReservation reserveConfirmation(const ConfirmationAsk& ask) override;
    void dropConfirmation(const QByteArray& selector) override;
    ConfirmationBook::Found findConfirmation(const QByteArray& selector) override;
    ConfirmationBook::Confirmed useConfirmation(const QByteArray& selector,
                                                qint64 nowSecs) override;
    std::optional<QByteArray> unsubscribeKey(const QByteArray& fresh) override;
    std::optional<bool> setNoticesStopped(const QString& address, bool stopped) override;
    std::optional<NoticeDue> noteNewMail(const QString& recipient, const QString& sender,
                                         qint64 nowSecs, int intervalSecs) override;
    void noticesSeen(const QString& address) override;
    std::optional<QList<NoticeDue>> takeDueNotices(qint64 nowSecs, int intervalSecs,
                                                   int limit) override;

    // A connection found broken (the database restarted, the network went)
    // is made anew; while the database is out of reach the call fails at once.
    void prepareCall() override;
    bool reconnectedAfterBreak() override;

    // True when the database holds no account, no message and no key
    // binding (a migration's target must be empty).
    std::optional<bool> isEmpty();

    // How long a store thread keeps trying to learn whether a commit whose
    // answer was lost went in: below the link's stall time, so that the
    // sender still gets the answer.
    static constexpr int SettleWithinMs = 20000;

private:
    // Makes the account of a new address within its peer's hourly limit.
    LoginResult::Status createAccount(const QString& address, qint64 nowSecs,
                                      const NewAccountLimit& limit);
    // The message stored under uploadId, once a connection is back;
    // nullopt when it is not there, or when no connection came back in time.
    std::optional<StoredMessage> settleLostCommit(const QString& uploadId);
    // Connects again unless the last attempt failed a moment ago: while the
    // database is away (a failover), calls fail at once instead of each
    // waiting for connection attempts of its own.
    bool reconnectWithBackOff();

    template <class T> T rollBack(T failed);
    PgConnection m_db;
    std::chrono::steady_clock::time_point m_nextAttempt{};
    std::chrono::milliseconds m_backOff{0};
};
