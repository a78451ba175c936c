/*
 * Queues database calls and hands each to an idle store thread that holds its own connection.
 * run() packs a call and its typed reply into a job, post() one without a reply, and dispatch()
 * pairs jobs with idle threads. When a job ends, finished() gives back its thread and key and
 * dispatches again before the reply runs. The queue, idle list and busy keys have no lock, so they
 * belong to the event thread alone. open() has to succeed first: without an idle thread, calls
 * only pile up.
 */
#include "PgMessageStore.h"

#include "PgMailStore.h"
#include "PgStoreThread.h"
#include "metrics/ServerMetrics.h"

#include <QPointer>

namespace {
// Retention batches run one after another.
const QString RetentionKey = QStringLiteral("\x01retention");
} // namespace

PgMessageStore::PgMessageStore(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

PgMessageStore::~PgMessageStore()
{
    // Calls still queued are dropped without running, and their replies are never called.
    m_queue.clear();
    m_threads.clear(); // each waits for its call under way
}

bool PgMessageStore::open()
{
    // Each thread's connection is made here, before serving: a database out
    // of reach at start-up is reported instead of failing every request.
    for (int i = 0; i < qMax(1, m_settings.connections); ++i) {
        // A setting of 0 or less still makes one thread, as nothing would leave the queue without
        // it.
        auto thread = std::make_unique<PgStoreThread>();
        if (!thread->open(m_settings.url, m_settings.statementDelayMs, m_settings.lockWaitMs)) {
            // One failure gives up the threads already opened too. m_idle holds bare pointers to
            // what m_threads owns, so both are emptied together.
            m_error = thread->lastError();
            m_threads.clear();
            m_idle.clear();
            return false;
        }
        m_idle.append(thread.get());
        m_threads.push_back(std::move(thread));
    }
    return true;
}

// With two idle threads and calls queued for A, A and B, the first A and B start; the second A
// waits for finished(), though it came before B. Keys order calls within this object only: other
// servers on the same database are not held back.
void PgMessageStore::dispatch()
{
    // First come, first served, except that a call waits while an earlier
    // one with its key is under way or still queued.
    QSet<QString> blocked = m_busyKeys;
    for (auto it = m_queue.begin(); it != m_queue.end() && !m_idle.isEmpty();) {
        // An empty key neither waits nor blocks. A skipped call needs no entry of its own, since
        // its key is in `blocked` already and holds back later calls with it.
        if (!it->key.isEmpty() && blocked.contains(it->key)) {
            ++it;
            continue;
        }
        Job job = std::move(*it);
        it = m_queue.erase(it);
        if (!job.key.isEmpty()) {
            blocked.insert(job.key);
            m_busyKeys.insert(job.key);
        }
        PgStoreThread* thread = m_idle.takeLast();
        thread->start(job.retryable, std::move(job.work), this,
                      [this, thread, key = job.key](std::function<void()> reply) {
                          // Thread and key go back first, so calls already waiting get the thread
                          // before any that the reply makes.
                          finished(thread, key);
                          reply();
                      });
    }
}

void PgMessageStore::finished(PgStoreThread* thread, const QString& key)
{
    m_busyKeys.remove(key);
    m_idle.append(thread);
    dispatch();
}

template <class T>
void PgMessageStore::run(const QString& key, bool retryable, QObject* context,
                         std::function<T(PgMailStore&)> work, Reply<T> reply)
{
    // If the context is deleted meanwhile, the work still runs and only the reply is dropped.
    QPointer<QObject> target(context);
    m_queue.append(
        {key, retryable,
         [work = std::move(work), target, reply = std::move(reply),
          started = ServerMetrics::Clock::now()](PgMailStore& s) -> std::function<void()> {
             // Runs on the store thread; the reply on the event thread.
             return [target, reply, result = work(s), started]() {
                 // The clock started when the call was queued, so the time counted includes
                 // waiting for a thread or key.
                 serverMetrics().storeCallSince(started);
                 if (target) reply(result);
             };
         }});
    dispatch();
}

void PgMessageStore::post(const QString& key, std::function<void(PgMailStore&)> work)
{
    // Posted work is marked retryable and its failure is reported to nobody here, so post only
    // what may be repeated. The empty lambda is needed because dispatch() calls the reply without
    // testing it, and an empty std::function would throw.
    m_queue.append({key, true, [work = std::move(work)](PgMailStore& s) -> std::function<void()> {
                        work(s);
                        return [] {};
                    }});
    dispatch();
}

void PgMessageStore::logIn(const QString& address, bool createAccount, int listLimit,
                           qint64 nowSecs, QObject* context, Reply<LoginResult> reply)
{
    // The work runs after this function has returned, so it captures copies of the arguments, here
    // and in the calls below.
    run<LoginResult>(
        address, true, context,
        [=](PgMailStore& s) { return s.logIn(address, createAccount, listLimit, nowSecs); },
        std::move(reply));
}

void PgMessageStore::hasAccount(const QString& address, QObject* context,
                                Reply<std::optional<bool>> reply)
{
    run<std::optional<bool>>(
        address, true, context, [=](PgMailStore& s) { return s.hasAccount(address); },
        std::move(reply));
}

void PgMessageStore::checkRecipient(const QString& address, int mailboxLimit, QObject* context,
                                    Reply<RecipientCheck> reply)
{
    // Shares the recipient's key with storeMessage(), so the check runs after messages queued
    // earlier here for that mailbox.
    run<RecipientCheck>(
        address, true, context,
        [=](PgMailStore& s) { return s.checkRecipient(address, mailboxLimit); }, std::move(reply));
}

void PgMessageStore::storeMessage(const QString& recipient, const QString& sender,
                                  const QByteArray& body, qint64 nowSecs, QObject* context,
                                  Reply<std::optional<StoredMessage>> reply)
{
    // Never tried twice: a commit whose answer was lost would store it twice.
    run<std::optional<StoredMessage>>(
        recipient, false, context,
        [=](PgMailStore& s) { return s.storeMessage(recipient, sender, body, nowSecs); },
        std::move(reply));
}

void PgMessageStore::messageSize(const QString& recipient, qint64 id, QObject* context,
                                 Reply<std::optional<qint64>> reply)
{
    run<std::optional<qint64>>(
        recipient, true, context, [=](PgMailStore& s) { return s.messageSize(recipient, id); },
        std::move(reply));
}

void PgMessageStore::readBody(const QString& recipient, qint64 id, qint64 offset, qint64 length,
                              QObject* context, Reply<std::optional<QByteArray>> reply)
{
    run<std::optional<QByteArray>>(
        recipient, true, context,
        [=](PgMailStore& s) { return s.readBody(recipient, id, offset, length); },
        std::move(reply));
}

void PgMessageStore::markRetrieved(qint64 id, qint64 nowSecs)
{
    // Without a key this is not ordered against other calls, even those for the same message.
    post(QString(), [=](PgMailStore& s) { s.markRetrieved(id, nowSecs); });
}

void PgMessageStore::setPager(const QString& address, const QString& ipv4)
{
    post(address, [=](PgMailStore& s) { s.setPager(address, ipv4); });
}

void PgMessageStore::clearPager(const QString& address, const std::optional<QString>& onlyIfAt)
{
    // The choice is made when the job's turn comes, after earlier pager changes for this address.
    post(address, [=](PgMailStore& s) {
        if (onlyIfAt)
            s.clearPagerAt(address, *onlyIfAt);
        else
            s.clearPager(address);
    });
}

void PgMessageStore::pagerOf(const QString& address, QObject* context, Reply<PagerLookup> reply)
{
    // The shared key lets a lookup see a setPager() queued just before it, although that call
    // gives no reply.
    run<PagerLookup>(
        address, true, context, [=](PgMailStore& s) { return s.lookUpPager(address); },
        std::move(reply));
}

void PgMessageStore::purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                                QObject* context, Reply<int> reply)
{
    // The first batch of a run claims it for the whole group; a run claimed
    // by another server, or less than a run's interval ago, removes nothing
    // here. A little slack lets the server whose timer fires first take it.
    std::optional<qint64> claim;
    // An interval of 3600 s gives a claim of 3240 s; below 10 s the integer division leaves no
    // slack.
    if (!m_purgeRunClaimed) claim = m_settings.purgeEverySecs - m_settings.purgeEverySecs / 10;
    run<int>(
        RetentionKey, false, context,
        [=](PgMailStore& s) {
            return s.purgeBatch(nowSecs, keepDays, keepRetrievedDays, batch, claim);
        },
        [this, batch, reply = std::move(reply)](int gone) {
            // A full batch means more may be left, so the next call goes on without claiming. With
            // a batch of 500, 500 removed keeps the run, while 120, 0 or -1 ends it and the next
            // call claims anew. Set before the reply, which may ask for the next batch at once.
            m_purgeRunClaimed = gone == batch;
            reply(gone);
        });
}

void PgMessageStore::addAccount(const QString& address, qint64 nowSecs, QObject* context,
                                Reply<bool> reply)
{
    run<bool>(
        address, true, context, [=](PgMailStore& s) { return s.addAccount(address, nowSecs); },
        std::move(reply));
}

void PgMessageStore::removeAccount(const QString& address, QObject* context,
                                   Reply<std::optional<bool>> reply)
{
    run<std::optional<bool>>(
        address, true, context, [=](PgMailStore& s) { return s.removeAccount(address); },
        std::move(reply));
}

void PgMessageStore::accounts(QObject* context, Reply<std::optional<QStringList>> reply)
{
    // No key, as the list spans all addresses: an account change still queued or under way may or
    // may not show in it.
    run<std::optional<QStringList>>(
        QString(), true, context, [](PgMailStore& s) { return s.listAccounts(); },
        std::move(reply));
}

void PgMessageStore::keyOwner(const QString& address, QObject* context, Reply<KeyOwner> reply)
{
    run<KeyOwner>(
        address, true, context, [=](PgMailStore& s) { return s.keyOwner(address); },
        std::move(reply));
}

void PgMessageStore::claimKey(const QString& address, const QString& key, QObject* context,
                              Reply<KeyOwner> reply)
{
    // Tried again safely: a claim that went in answers the same owner.
    run<KeyOwner>(
        address, true, context, [=](PgMailStore& s) { return s.claimKey(address, key); },
        std::move(reply));
}

void PgMessageStore::bindKey(const QString& address, const QString& key, QObject* context,
                             Reply<bool> reply)
{
    // Uses the same key as claimKey() and freeKey(), so calls for one address take effect in the
    // order they were made here.
    run<bool>(
        address, true, context, [=](PgMailStore& s) { return s.bindKey(address, key); },
        std::move(reply));
}

void PgMessageStore::freeKey(const QString& address, QObject* context,
                             Reply<std::optional<bool>> reply)
{
    // Not tried twice: a second try would find the key already gone.
    run<std::optional<bool>>(
        address, false, context, [=](PgMailStore& s) { return s.freeKey(address); },
        std::move(reply));
}
