#pragma once
// The server's store as the event thread uses it: the operations of
// StoreTables, each run on a store thread of its own tables, so the event
// loop never waits on a database. One thread for a SQLite file; one per
// connection for PostgreSQL, so that one link's slow call (a large message,
// a row another server holds) does not hold up the others.
//
// Every call returns at once; its result is delivered later on the thread
// of `context` (the event thread), and only while `context` still exists,
// so a link that goes away meanwhile is never called back. Calls that
// concern the same address are carried out one after another in the order
// they were made (a pager registered and then looked up); others may run
// side by side. A store thread whose connection broke connects again before
// its next call, and a call safe to repeat is tried once more after its
// connection broke under it. A store that cannot answer (a table held by
// someone else past the engine's wait of 5 s, a failed write) answers with
// the failure, never not at all.
//
// Adding an operation: declare it in StoreTables, write it in SqliteTables
// and PgTables, and add its forwarding line here.

#include "StoreTables.h"
#include "metrics/ServerMetrics.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

class StoreThread;

class MessageStore : public QObject {
    Q_OBJECT
public:
    template <class T> using Reply = std::function<void(T)>;
    // Opens one thread's tables (before the thread starts); nullptr with
    // `error` set when it cannot.
    using OpenTables = std::function<std::unique_ptr<StoreTables>(QString& error)>;

    struct Settings {
        OpenTables openTables;
        int threads = 1;
        QString threadName = QStringLiteral("store");
        // With several servers on one store, the group's retention runs
        // this often, whichever server starts it.
        std::optional<qint64> groupPurgeEverySecs;
    };

    explicit MessageStore(Settings settings, QObject* parent = nullptr);
    // Waits for the calls under way; calls still queued are dropped.
    ~MessageStore() override;

    // Opens every thread's tables, creating what is missing; the one
    // blocking call, made before the server serves.
    bool open();
    QString lastError() const { return m_error; }

    // Whether a call may run twice when its connection broke under it: not
    // when a lost answer would leave its change made twice or answered wrong.
    enum class Repeat { Safe, Never };

    void logIn(const QString& address, bool createAccount, int listLimit, qint64 nowSecs,
               const NewAccountLimit& newAccounts, QObject* context, Reply<LoginResult> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::logIn, address,
            createAccount, listLimit, nowSecs, newAccounts);
    }
    void hasAccount(const QString& address, QObject* context, Reply<std::optional<bool>> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::hasAccount, address);
    }
    void checkRecipient(const QString& address, const QString& sender, const SendLimits& limits,
                        qint64 nowSecs, QObject* context, Reply<RecipientCheck> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::checkRecipient, address,
            sender, limits, nowSecs);
    }
    // Never tried twice: a commit whose answer was lost would store it twice.
    // Instead the upload gets an id of its own, by which the tables settle
    // such a commit once their connection is back.
    void storeMessage(const QString& recipient, const QString& sender, const QByteArray& body,
                      qint64 nowSecs, const SendLimits& limits, QObject* context,
                      Reply<std::optional<StoredMessage>> reply)
    {
        ask(recipient, Repeat::Never, context, std::move(reply),
            StoreTables::StoreLimited(&StoreTables::storeMessage), recipient, sender, body, nowSecs,
            limits, QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    // Not tried twice: the answer would count none the second time.
    void clearMailbox(const QString& address, QObject* context, Reply<std::optional<qint64>> reply)
    {
        ask(address, Repeat::Never, context, std::move(reply), &StoreTables::clearMailbox, address);
    }
    void messageSize(const QString& recipient, qint64 id, QObject* context,
                     Reply<std::optional<qint64>> reply)
    {
        ask(recipient, Repeat::Safe, context, std::move(reply), &StoreTables::messageSize,
            recipient, id);
    }
    void readBody(const QString& recipient, qint64 id, qint64 offset, qint64 length,
                  QObject* context, Reply<std::optional<QByteArray>> reply)
    {
        ask(recipient, Repeat::Safe, context, std::move(reply), &StoreTables::readBody, recipient,
            id, offset, length);
    }
    void markRetrieved(qint64 id, qint64 nowSecs)
    {
        tell(QString(), &StoreTables::markRetrieved, id, nowSecs);
    }
    void setPager(const QString& address, const QString& ipv4)
    {
        tell(address, &StoreTables::setPager, address, ipv4);
    }
    void clearPager(const QString& address, const std::optional<QString>& onlyIfAt = std::nullopt)
    {
        tell(address, &StoreTables::clearPager, address, onlyIfAt);
    }
    void pagerOf(const QString& address, QObject* context, Reply<PagerLookup> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::pagerOf, address);
    }
    // One batch of retention; the first batch of a run claims the run for
    // the group of servers on the store (see StoreTables::purgeBatch).
    void purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                    QObject* context, Reply<int> reply);
    void addAccount(const QString& address, qint64 nowSecs, QObject* context, Reply<bool> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::addAccount, address,
            nowSecs);
    }
    void removeAccount(const QString& address, QObject* context, Reply<std::optional<bool>> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::removeAccount, address);
    }
    void accounts(QObject* context, Reply<std::optional<QStringList>> reply)
    {
        ask(QString(), Repeat::Safe, context, std::move(reply), &StoreTables::listAccounts);
    }
    void keyOwner(const QString& address, QObject* context, Reply<KeyOwner> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::keyOwner, address);
    }
    // Tried again safely: a claim that went in answers the same owner.
    void claimKey(const QString& address, const QString& key, QObject* context,
                  Reply<KeyOwner> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::claimKey, address, key);
    }
    void bindKey(const QString& address, const QString& key, QObject* context, Reply<bool> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::bindKey, address, key);
    }
    // Not tried twice: a second try would find the key already gone.
    void freeKey(const QString& address, QObject* context, Reply<std::optional<bool>> reply)
    {
        ask(address, Repeat::Never, context, std::move(reply), &StoreTables::freeKey, address);
    }
    // Tried again safely: the same record replaces itself.
    void publishRecord(const QString& address, const QString& key, const QByteArray& record,
                       const QByteArray& certificate, QObject* context, Reply<bool> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::publishRecord, address,
            key, record, certificate);
    }
    void sealingRecord(const QString& address, QObject* context, Reply<SealingRecordEntry> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::sealingRecord, address);
    }

    // Mail to the users' mailboxes (see StoreTables). Not tried twice where
    // a lost answer would count a mail twice or answer a used link as used.
    void reserveConfirmation(const ConfirmationAsk& request, QObject* context,
                             Reply<ConfirmationReservation> reply)
    {
        ask(request.address, Repeat::Never, context, std::move(reply),
            &StoreTables::reserveConfirmation, request);
    }
    void dropConfirmation(const QByteArray& selector)
    {
        tell(QString(), &StoreTables::dropConfirmation, selector);
    }
    void findConfirmation(const QByteArray& selector, QObject* context,
                          Reply<ConfirmationBook::Found> reply)
    {
        ask(QString(), Repeat::Safe, context, std::move(reply), &StoreTables::findConfirmation,
            selector);
    }
    void useConfirmation(const QByteArray& selector, qint64 nowSecs, QObject* context,
                         Reply<ConfirmationBook::Confirmed> reply)
    {
        ask(QString(), Repeat::Never, context, std::move(reply), &StoreTables::useConfirmation,
            selector, nowSecs);
    }
    void unsubscribeKey(const QByteArray& fresh, QObject* context,
                        Reply<std::optional<QByteArray>> reply)
    {
        ask(QString(), Repeat::Safe, context, std::move(reply), &StoreTables::unsubscribeKey,
            fresh);
    }
    void setNoticesStopped(const QString& address, bool stopped, QObject* context,
                           Reply<std::optional<bool>> reply)
    {
        ask(address, Repeat::Safe, context, std::move(reply), &StoreTables::setNoticesStopped,
            address, stopped);
    }
    void noteNewMail(const QString& recipient, const QString& sender, qint64 nowSecs,
                     int intervalSecs, QObject* context, Reply<std::optional<NoticeDue>> reply)
    {
        ask(recipient, Repeat::Never, context, std::move(reply), &StoreTables::noteNewMail,
            recipient, sender, nowSecs, intervalSecs);
    }
    void noticesSeen(const QString& address) { tell(address, &StoreTables::noticesSeen, address); }
    void takeDueNotices(qint64 nowSecs, int intervalSecs, int limit, QObject* context,
                        Reply<std::optional<QList<NoticeDue>>> reply)
    {
        ask(QString(), Repeat::Never, context, std::move(reply), &StoreTables::takeDueNotices,
            nowSecs, intervalSecs, limit);
    }

private:
    // One call waiting for a store thread; `work` runs there and returns
    // what then runs on the event thread (the reply).
    using Work = std::function<std::function<void()>(StoreTables&)>;
    struct Job {
        QString key; // calls with the same key run in order; empty: any time
        Repeat repeat = Repeat::Safe;
        Work work;
    };

    // Runs `op(args...)` on a store thread, then `reply` with its result on
    // the event thread while `context` still exists.
    template <class R, class... Params, class... Args>
    void ask(const QString& key, Repeat repeat, QObject* context, Reply<R> reply,
             R (StoreTables::*op)(Params...), Args... args)
    {
        QPointer<QObject> target(context);
        enqueue(
            {key, repeat,
             [target, reply = std::move(reply), op, args...,
              started = ServerMetrics::Clock::now()](StoreTables& tables) -> std::function<void()> {
                 // Runs on a store thread; the reply on the event thread,
                 // where the call's latency (queue included) is counted.
                 return [target, reply, result = (tables.*op)(args...), started]() {
                     serverMetrics().storeCallSince(started);
                     if (target) reply(result);
                 };
             }});
    }
    // Runs `op(args...)` on a store thread; nobody waits for it.
    template <class... Params, class... Args>
    void tell(const QString& key, void (StoreTables::*op)(Params...), Args... args)
    {
        enqueue({key, Repeat::Safe, [op, args...](StoreTables& tables) -> std::function<void()> {
                     (tables.*op)(args...);
                     return [] {};
                 }});
    }
    void enqueue(Job job);
    void dispatch();
    void finished(StoreThread* thread, const QString& key);

    Settings m_settings;
    QString m_error;
    std::vector<std::unique_ptr<StoreThread>> m_threads;
    QList<StoreThread*> m_idle;
    QList<Job> m_queue;
    QSet<QString> m_busyKeys;
    bool m_purgeRunClaimed = false;
};
