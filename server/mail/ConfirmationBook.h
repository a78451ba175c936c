#pragma once
// What the web pages ask of the store about confirmation links and notice
// subscriptions. The pages run on the web listener's threads and wait for
// the answers (each bounded by the store's own wait), so every call here
// is blocking and thread-safe.

#include <QByteArray>
#include <QString>
#include <optional>

struct ConfirmationRecord {
    QString address;
    QString key; // fingerprint of the key that asked for the address
    QByteArray secretHash;
    qint64 createdSecs = 0;
    bool used = false;
};

class ConfirmationBook {
public:
    virtual ~ConfirmationBook() = default;

    struct Found {
        bool failed = false; // the store could not tell
        std::optional<ConfirmationRecord> record;
    };
    virtual Found find(const QByteArray& selector) = 0;

    enum class Confirmed { Yes, AlreadyUsed, OtherKeyOwns, Failed };
    // In one step: marks the record used (only the first call does) and
    // gives its key the address, unless another key owns the address by now.
    virtual Confirmed confirm(const QByteArray& selector) = 0;
};

class NoticeBook {
public:
    virtual ~NoticeBook() = default;
    // The key of every unsubscribe link; nullopt when the store failed.
    virtual std::optional<QByteArray> unsubscribeKey() = 0;
    // Stops notices to the address until its owner asks for them again;
    // false when the store failed.
    virtual bool stopNotices(const QString& address) = 0;
};
