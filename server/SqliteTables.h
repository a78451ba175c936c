#pragma once
// The server's tables in one SQLite file (WAL) in the data folder: the store
// of a single server. A table held by someone else (an operator's command)
// is waited for up to 5 s, then the call fails.

#include "SqliteConnection.h"
#include "StoreTables.h"

#include <QString>

class SqliteTables : public StoreTables {
public:
    static constexpr const char* FileName = "kestra-server.sqlite";
    // The per-user data folder used when none is given.
    static QString defaultDataDir();

    // Creates the folder and the schema when missing.
    bool open(const QString& dataDir);
    QString lastError() const override { return m_error; }

    LoginResult logIn(const QString& address, bool createAccount, int listLimit, qint64 nowSecs,
                      const NewAccountLimit& newAccounts) override;
    std::optional<bool> hasAccount(const QString& address) override;
    bool addAccount(const QString& address, qint64 nowSecs) override;
    std::optional<bool> removeAccount(const QString& address) override;
    std::optional<QStringList> listAccounts() override;

    std::optional<SendCounts> sendCounts(const QString& recipient, const QString& sender,
                                         qint64 nowSecs, bool& failed) override;
    using StoreTables::storeMessage;
    // A local file's commit cannot lose its answer: uploadId is not kept.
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

    // Mail to the users' mailboxes: mail/SqliteMailTables.cpp.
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

private:
    bool fail();
    // Counts a new account of `peer` in this hour, unless it has made
    // perHour already: false then (or on failure, with failed true).
    bool countNewAccount(const NewAccountLimit& limit, qint64 nowSecs, bool& failed);
    bool openMailTables();
    bool beginWrite();
    template <class T> T rollBack(T failed);
    SqliteConnection m_db;
    QString m_error;
};
