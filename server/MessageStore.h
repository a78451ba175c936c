#pragma once
// The server's durable state behind one asynchronous interface: accounts,
// their waiting messages, where each paging user can be reached and which
// key owns which address on private links.
//
// Every call returns at once; its result is delivered later on the thread of
// `context` (the event thread), and only while `context` still exists, so a
// link that goes away meanwhile is never called back. An engine carries out
// the calls of one store in the order they were made and never makes the
// event loop wait on its database: the SQLite engine works on a thread of its
// own. A store that cannot answer (a database held by someone else past the
// engine's wait, a failed write) answers with the failure, never not at all.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct MessageInfo {
    qint64 id = 0;
    QString sender;
    qint64 receivedSecs = 0;
    qint64 size = 0;
};

struct LoginResult {
    enum class Status { Admitted, NotAdmitted, Failed };
    Status status = Status::Failed;
    QList<MessageInfo> messages; // newest first
};

enum class RecipientCheck { Accepted, Unknown, MailboxFull, Failed };

// Where a user pages from; failed: the store could not tell.
struct PagerLookup {
    bool failed = false;
    std::optional<QString> address; // nullopt: not paging
};

struct StoredMessage {
    qint64 id = 0;
    std::optional<QString> recipientPager; // where the recipient pages from
};

// The key that owns an address on private links, as its fingerprint (64
// lower-case hex digits, as keys::fingerprint writes it).
struct KeyOwner {
    bool failed = false;        // the store could not tell
    std::optional<QString> key; // nullopt: no key owns the address
};

// A user's sealing record (sealed voice mail) and the identity certificate
// (DER) it was published with.
struct SealingRecordEntry {
    bool failed = false; // the store could not tell
    // nullopt: none, or one published by a key that no longer owns the address
    std::optional<QByteArray> record;
    QByteArray certificate;
};

class MessageStore {
public:
    template <class T> using Reply = std::function<void(T)>;

    virtual ~MessageStore() = default;

    // Opens the store, creating what is missing; the one blocking call, made
    // before the server serves.
    virtual bool open() = 0;
    virtual QString lastError() const = 0;

    // Admits `address` (creating its account when createAccount), forgets any
    // pager it had registered (it is back at its voice mail) and lists its
    // newest messages.
    virtual void logIn(const QString& address, bool createAccount, int listLimit, qint64 nowSecs,
                       QObject* context, Reply<LoginResult> reply) = 0;
    // nullopt: the store failed.
    virtual void hasAccount(const QString& address, QObject* context,
                            Reply<std::optional<bool>> reply) = 0;
    virtual void checkRecipient(const QString& address, int mailboxLimit, QObject* context,
                                Reply<RecipientCheck> reply) = 0;
    // Commits one message (durably) before replying; nullopt: nothing stored.
    virtual void storeMessage(const QString& recipient, const QString& sender,
                              const QByteArray& body, qint64 nowSecs, QObject* context,
                              Reply<std::optional<StoredMessage>> reply) = 0;

    // A message of `recipient`; nullopt when there is none (or the store failed).
    virtual void messageSize(const QString& recipient, qint64 id, QObject* context,
                             Reply<std::optional<qint64>> reply) = 0;
    // `length` bytes of a message's body from `offset`, so that a body goes
    // out in pieces and is never held whole; nullopt when the message is gone.
    virtual void readBody(const QString& recipient, qint64 id, qint64 offset, qint64 length,
                          QObject* context, Reply<std::optional<QByteArray>> reply) = 0;
    virtual void markRetrieved(qint64 id, qint64 nowSecs) = 0;

    virtual void setPager(const QString& address, const QString& ipv4) = 0;
    // Forgets the pager of `address`; with onlyIfAt, only while it is still
    // registered at that address (a notice found nobody listening there).
    virtual void clearPager(const QString& address,
                            const std::optional<QString>& onlyIfAt = std::nullopt) = 0;
    virtual void pagerOf(const QString& address, QObject* context, Reply<PagerLookup> reply) = 0;

    // Retention, in batches of at most `batch` messages so that no single
    // call holds the store long: replies how many went (fewer than `batch`:
    // done), or -1 when the store failed.
    virtual void purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                            QObject* context, Reply<int> reply) = 0;

    // The operator's account commands. addAccount: true when the account
    // exists afterwards; removeAccount: nullopt on failure, false when there
    // was no such account; accounts: nullopt on failure.
    virtual void addAccount(const QString& address, qint64 nowSecs, QObject* context,
                            Reply<bool> reply) = 0;
    virtual void removeAccount(const QString& address, QObject* context,
                               Reply<std::optional<bool>> reply) = 0;
    virtual void accounts(QObject* context, Reply<std::optional<QStringList>> reply) = 0;

    // Key bindings, independent of accounts except that removeAccount frees
    // the address's key too. keyOwner: the key bound to `address`.
    virtual void keyOwner(const QString& address, QObject* context, Reply<KeyOwner> reply) = 0;
    // Binds `key` to `address` only if no key owns it yet, in one atomic
    // step (two first logins at once cannot both own it); replies the owner
    // afterwards: `key` itself, or the key that owned it before.
    virtual void claimKey(const QString& address, const QString& key, QObject* context,
                          Reply<KeyOwner> reply) = 0;
    // The operator's binding: replaces any earlier one; false on failure.
    virtual void bindKey(const QString& address, const QString& key, QObject* context,
                         Reply<bool> reply) = 0;
    // Frees `address` from its key: false when it had none; nullopt on failure.
    virtual void freeKey(const QString& address, QObject* context,
                         Reply<std::optional<bool>> reply) = 0;

    // Sealed voice mail: the record `key` published for `address`, with
    // its certificate, replacing any earlier one; false on failure.
    virtual void publishRecord(const QString& address, const QString& key, const QByteArray& record,
                               const QByteArray& certificate, QObject* context,
                               Reply<bool> reply) = 0;
    // The record of `address`, only while the key that published it still
    // owns the address (a rebound or freed address has none).
    virtual void sealingRecord(const QString& address, QObject* context,
                               Reply<SealingRecordEntry> reply) = 0;
};
