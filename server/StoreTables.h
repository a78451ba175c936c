#pragma once
// The server's durable state as one set of synchronous operations: accounts,
// their waiting messages, where each paging user can be reached and which
// key owns which address on private links. Each engine's tables implement
// them with the same types and meaning (SqliteTables: one file;
// PgTables: a database several servers may share), so every rule lives
// here once and each engine only says it in its SQL. MessageStore runs these
// calls on store threads; the operator's commands, the migration and tests
// call them directly.
//
// Every change is one transaction; values reach SQL only as bound
// parameters. A call that fails says so in its result (nullopt, false, -1,
// Failed) and leaves lastError() set.

#include "mail/MailRecords.h"

#include <QByteArray>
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

struct LoginResult {
    // TooManyNewAccounts: the account would be new, and its peer address
    // has made as many as it may this hour.
    enum class Status { Admitted, NotAdmitted, TooManyNewAccounts, Failed };
    Status status = Status::Failed;
    QList<MessageInfo> messages; // newest first
};

// A first login that makes an account counts against its peer address
// (PeerKey: an IPv6 peer by its prefix): at most perHour in an hour.
struct NewAccountLimit {
    QString peer;
    int perHour = 0; // 0: no limit
};

// What a sender may leave waiting, so that no account can fill another's
// mailbox or the disk: each is checked when a send is asked for (the sender
// is told) and again inside the transaction that stores it, under a lock of
// the recipient's and the sender's account rows, so sends under way at
// once, on any server of the store, cannot pass a bound together. 0: none.
struct SendLimits {
    int mailboxMessages = 0;       // messages waiting for one recipient
    qint64 mailboxBytes = 0;       // their bytes
    int messagesFromOneSender = 0; // messages waiting from one sender for one recipient
    int sendsPerMinute = 0;        // messages one sender stored in the last 60 s
};

enum class RecipientCheck {
    Accepted,
    Unknown,
    MailboxFull,     // by count or by bytes
    SenderQueueFull, // this sender's messages waiting for this recipient
    SenderTooFast,   // this sender's sends in the last minute
    Failed
};

// What a store counts for a send, in one statement; judged the same way by
// every engine.
struct SendCounts {
    qint64 mailboxMessages = 0;
    qint64 mailboxBytes = 0;
    qint64 fromSender = 0;
    qint64 senderLastMinute = 0;

    // incomingBytes: the body about to be stored (0 when not yet known).
    RecipientCheck judge(const SendLimits& limits, qint64 incomingBytes) const
    {
        const auto over = [](qint64 count, qint64 limit) { return limit > 0 && count >= limit; };
        if (over(mailboxMessages, limits.mailboxMessages)) return RecipientCheck::MailboxFull;
        if (limits.mailboxBytes > 0 &&
            mailboxBytes + qMax<qint64>(incomingBytes, 1) > limits.mailboxBytes)
            return RecipientCheck::MailboxFull;
        if (over(fromSender, limits.messagesFromOneSender)) return RecipientCheck::SenderQueueFull;
        if (over(senderLastMinute, limits.sendsPerMinute)) return RecipientCheck::SenderTooFast;
        return RecipientCheck::Accepted;
    }
};

// Where a user pages from; failed: the store could not tell.
struct PagerLookup {
    bool failed = false;
    std::optional<QString> address; // nullopt: not paging
};

struct StoredMessage {
    qint64 id = 0;
    std::optional<QString> recipientPager; // where the recipient pages from
    // Not Accepted: a bound of SendLimits refused it, and nothing was stored.
    RecipientCheck refusal = RecipientCheck::Accepted;

    static StoredMessage refusedFor(RecipientCheck why)
    {
        StoredMessage none;
        none.refusal = why;
        return none;
    }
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

class StoreTables {
public:
    virtual ~StoreTables() = default;
    virtual QString lastError() const = 0;

    // Admits `address` (creating its account when createAccount), forgets any
    // pager it had registered (it is back at its voice mail) and lists its
    // newest `listLimit` messages.
    virtual LoginResult logIn(const QString& address, bool createAccount, int listLimit,
                              qint64 nowSecs, const NewAccountLimit& newAccounts) = 0;
    // nullopt: the store failed.
    virtual std::optional<bool> hasAccount(const QString& address) = 0;
    // True when the account exists afterwards.
    virtual bool addAccount(const QString& address, qint64 nowSecs) = 0;
    // Removes the account with its messages and frees its address's key (so
    // that an account added anew is not claimed by the old key); false when
    // there was no such account, nullopt on failure.
    virtual std::optional<bool> removeAccount(const QString& address) = 0;
    // In byte order; nullopt: the store failed.
    virtual std::optional<QStringList> listAccounts() = 0;

    // What a send from `sender` to `recipient` finds waiting; nullopt when
    // there is no such recipient, or (with `failed` set) the store failed.
    virtual std::optional<SendCounts> sendCounts(const QString& recipient, const QString& sender,
                                                 qint64 nowSecs, bool& failed) = 0;
    // Whether `sender` may send to `address` now, by `limits`.
    RecipientCheck checkRecipient(const QString& address, const QString& sender,
                                  const SendLimits& limits, qint64 nowSecs)
    {
        bool failed = false;
        const auto counts = sendCounts(address, sender, nowSecs, failed);
        if (!counts) return failed ? RecipientCheck::Failed : RecipientCheck::Unknown;
        return counts->judge(limits, 0);
    }
    // Commits one message (durably) before returning, with where its
    // recipient pages from; the number is never given again. nullopt:
    // nothing stored. A message over `limits` is not stored either (see
    // StoredMessage::refusal). uploadId (a UUID the server gives the upload,
    // or empty) settles a commit whose answer a database link lost: the
    // message is found by it once the link is back, so that it is answered
    // as stored exactly when it is.
    virtual std::optional<StoredMessage> storeMessage(const QString& recipient,
                                                      const QString& sender, const QByteArray& body,
                                                      qint64 nowSecs, const SendLimits& limits,
                                                      const QString& uploadId = {}) = 0;
    // Without limits (tools, tests).
    std::optional<StoredMessage> storeMessage(const QString& recipient, const QString& sender,
                                              const QByteArray& body, qint64 nowSecs)
    {
        return storeMessage(recipient, sender, body, nowSecs, SendLimits{});
    }
    using StoreLimited = std::optional<StoredMessage> (StoreTables::*)(const QString&,
                                                                       const QString&,
                                                                       const QByteArray&, qint64,
                                                                       const SendLimits&,
                                                                       const QString&);
    // The operator's way to free a mailbox: removes every message waiting
    // for `address` and returns how many went; nullopt on failure.
    virtual std::optional<qint64> clearMailbox(const QString& address) = 0;
    // Newest first; nullopt: the store failed.
    virtual std::optional<QList<MessageInfo>> listMessages(const QString& recipient, int limit) = 0;
    // A message of `recipient`; nullopt when there is none (or the store failed).
    virtual std::optional<qint64> messageSize(const QString& recipient, qint64 id) = 0;
    // `length` bytes of a message's body from `offset`, so that a body goes
    // out in pieces and is never held whole; nullopt when the message is gone.
    virtual std::optional<QByteArray> readBody(const QString& recipient, qint64 id, qint64 offset,
                                               qint64 length) = 0;
    // Notes the first retrieval only.
    virtual void markRetrieved(qint64 id, qint64 nowSecs) = 0;
    // When the message was first retrieved; nullopt while it has not been.
    virtual std::optional<qint64> retrievedAt(qint64 id) = 0;

    virtual void setPager(const QString& address, const QString& ipv4) = 0;
    // Forgets the pager of `address`; with onlyIfAt, only while it is still
    // registered at that address (a notice found nobody listening there).
    virtual void clearPager(const QString& address, const std::optional<QString>& onlyIfAt) = 0;
    virtual PagerLookup pagerOf(const QString& address) = 0;

    // keyOwner: the key bound to `address`.
    virtual KeyOwner keyOwner(const QString& address) = 0;
    // Binds `key` to `address` only if no key owns it yet, in one atomic
    // step (two first logins at once cannot both own it); returns the owner
    // afterwards: `key` itself, or the key that owned it before.
    virtual KeyOwner claimKey(const QString& address, const QString& key) = 0;
    // The operator's binding: replaces any earlier one; false on failure.
    virtual bool bindKey(const QString& address, const QString& key) = 0;
    // Frees `address` from its key: false when it had none; nullopt on failure.
    virtual std::optional<bool> freeKey(const QString& address) = 0;

    // Sealed voice mail: the record `key` published for `address`, with its
    // certificate, replacing any earlier one; false on failure.
    virtual bool publishRecord(const QString& address, const QString& key, const QByteArray& record,
                               const QByteArray& certificate) = 0;
    // The record of `address`, only while the key that published it still
    // owns the address (a rebound or freed address has none).
    virtual SealingRecordEntry sealingRecord(const QString& address) = 0;

    // Retention: unretrieved messages go after keepDays, retrieved ones
    // keepRetrievedDays after their first retrieval. Removes at most `batch`
    // and returns how many went (fewer than `batch`: done), -1 on failure.
    // With claimEverySecs the batch first claims the run for every server on
    // the store: it removes nothing (and answers 0) while another server is
    // purging or one purged less than that long ago. A SQLite file has one
    // server, so there is nothing to claim there.
    virtual int purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                           std::optional<qint64> claimEverySecs) = 0;

    // Mail to the users' own mailboxes (mail/MailRecords.h).
    // Records the confirmation mail a login asks for, unless a limit
    // refuses it (judgeConfirmation), in one step that every server on the
    // store counts alike; records past every limit's time go meanwhile.
    virtual ConfirmationReservation reserveConfirmation(const ConfirmationAsk& ask) = 0;
    // Forgets a reservation whose mail could not go.
    virtual void dropConfirmation(const QByteArray& selector) = 0;
    virtual ConfirmationBook::Found findConfirmation(const QByteArray& selector) = 0;
    // Marks the record used (only the first call does) and gives its key
    // the address unless another key owns it; the address is confirmed by
    // its mailbox then, so notices may go to it.
    virtual ConfirmationBook::Confirmed useConfirmation(const QByteArray& selector,
                                                        qint64 nowSecs) = 0;
    // The key of every unsubscribe link: the one kept, or `fresh` kept now.
    virtual std::optional<QByteArray> unsubscribeKey(const QByteArray& fresh) = 0;
    // Stops or resumes the notices to a confirmed address: false when the
    // address is not confirmed, nullopt on failure.
    virtual std::optional<bool> setNoticesStopped(const QString& address, bool stopped) = 0;
    // A message was stored for `recipient` while its pager was off: the
    // notice to mail now, when one is owed (confirmed, not stopped, none in
    // the last intervalSecs); otherwise the message is counted for the next.
    virtual std::optional<NoticeDue> noteNewMail(const QString& recipient, const QString& sender,
                                                 qint64 nowSecs, int intervalSecs) = 0;
    // The owner logged in and saw the list: messages counted for the next
    // notice are told already.
    virtual void noticesSeen(const QString& address) = 0;
    // Notices held back whose interval is over (at most `limit`), each
    // taken by one server only; an address paging now is left for later.
    virtual std::optional<QList<NoticeDue>> takeDueNotices(qint64 nowSecs, int intervalSecs,
                                                           int limit) = 0;

    // For a store thread (MessageStore): makes the tables usable before a
    // call (connects again when the connection broke); a file needs nothing.
    virtual void prepareCall() {}
    // For a store thread, after a call: true when the connection broke
    // under the call and is back, so that a call safe to repeat is tried
    // once more.
    virtual bool reconnectedAfterBreak() { return false; }

    // For tools and tests that take a failure as nothing there.
    QList<MessageInfo> messages(const QString& recipient, int limit = 1000)
    {
        return listMessages(recipient, limit).value_or(QList<MessageInfo>{});
    }
    int messageCount(const QString& recipient) { return int(messages(recipient, 1 << 30).size()); }
    QStringList accounts() { return listAccounts().value_or(QStringList{}); }
};
