#pragma once
// A test's own synchronous connection to the store a server uses, SQLite
// file or PostgreSQL database alike: for preparing it (old messages) and
// looking at what it keeps.

#include "MessageStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct ServerConfig;

class StoreProbe {
public:
    virtual ~StoreProbe() = default;
    // The store that `config` names (--data or --database).
    static std::unique_ptr<StoreProbe> open(const ServerConfig& config);

    virtual bool addAccount(const QString& address, qint64 nowSecs) = 0;
    virtual std::optional<qint64> storeMessage(const QString& recipient, const QString& sender,
                                               const QByteArray& body, qint64 nowSecs) = 0;
    virtual void markRetrieved(qint64 id, qint64 nowSecs) = 0;
    virtual std::optional<qint64> retrievedAt(qint64 id) = 0;
    virtual QList<MessageInfo> messages(const QString& recipient, int limit = 1000) = 0;
    virtual QStringList accounts() = 0;
    virtual std::optional<QString> pagerOf(const QString& address) = 0;

    int messageCount(const QString& recipient) { return int(messages(recipient).size()); }
};
