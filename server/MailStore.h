#pragma once
// The server's durable state in one SQLite file (WAL): accounts, their
// waiting messages and where each paging user can be reached. Every change
// is one transaction; values reach SQL only as bound parameters.

#include "SqliteConnection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct MessageInfo {
    qint64 id = 0;
    QString sender;
    qint64 receivedSecs = 0;
    qint64 size = 0;
};

class MailStore {
public:
    static constexpr const char* FileName = "kestra-server.sqlite";
    // The per-user data folder used when none is given.
    static QString defaultDataDir();

    // Creates the folder and the schema when missing.
    bool open(const QString& dataDir);
    QString lastError() const { return m_error; }

    bool hasAccount(const QString& address);
    // True when the account exists afterwards.
    bool addAccount(const QString& address, qint64 nowSecs);
    // Removes the account with its messages; false when there was none.
    bool removeAccount(const QString& address);
    QStringList accounts();

    // Stores one message; the returned number is never reused.
    std::optional<qint64> storeMessage(const QString& recipient, const QString& sender,
                                       const QByteArray& body, qint64 nowSecs);
    // Newest first.
    QList<MessageInfo> messages(const QString& recipient, int limit);
    int messageCount(const QString& recipient);
    std::optional<qint64> messageSize(const QString& recipient, qint64 id);
    std::optional<QByteArray> messageBody(const QString& recipient, qint64 id);
    void markRetrieved(qint64 id, qint64 nowSecs);

    void setPager(const QString& address, const QString& ipv4);
    void clearPager(const QString& address);
    std::optional<QString> pagerOf(const QString& address);

    // Retention: unretrieved messages go after keepDays, retrieved ones
    // keepRetrievedDays after their first retrieval. Returns how many went.
    int purge(qint64 nowSecs, int keepDays, int keepRetrievedDays);

private:
    bool fail();
    SqliteConnection m_db;
    QString m_error;
};
