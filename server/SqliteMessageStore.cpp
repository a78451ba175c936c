/*
 * Puts a blocking mail store behind asynchronous calls. A store call wraps its arguments in a
 * closure and queues it to a worker object on a private thread, which runs the closures one by one
 * against the shared store. Calls with an answer go through run(), which queues the result back to
 * this object's thread; the others go through post(). open() has to succeed before calls are
 * served, since it starts the thread.
 */
#include "SqliteMessageStore.h"

#include "metrics/ServerMetrics.h"

// The worker gets no parent, because Qt refuses to move an object with a parent to another thread.
// Instead it is deleted when the thread finishes.
SqliteMessageStore::SqliteMessageStore(QString dataDir, QObject* parent)
    : QObject(parent), m_dataDir(std::move(dataDir)), m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("store"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

SqliteMessageStore::~SqliteMessageStore()
{
    if (m_thread.isRunning()) {
        // Waiting matters because a running closure uses m_store, which is destroyed soon after
        // this body.
        m_thread.quit();
        m_thread.wait();
    } else {
        // A thread that never started emits no finished signal, so deleteLater would not run.
        delete m_worker;
    }
}

bool SqliteMessageStore::open()
{
    // Opened here, before the thread starts; from then on only the store
    // thread touches the connection.
    if (!m_store.open(m_dataDir)) {
        m_error = m_store.lastError();
        return false;
    }
    m_thread.start();
    return true;
}

// Two queued hops: the first runs the work on the store thread, the second brings its result to
// this object's thread. The start time is taken at the call, so the measured time includes the
// wait in the queue.
template <class T>
void SqliteMessageStore::run(QObject* context, std::function<T(MailStore&)> work, Reply<T> reply)
{
    // Tracks the context without owning it. If the context is null or gone by the time the answer
    // arrives, the reply is dropped, but the work has still been done.
    QPointer<QObject> target(context);
    QMetaObject::invokeMethod(
        m_worker,
        [this, target, work = std::move(work), reply = std::move(reply),
         started = ServerMetrics::Clock::now()]() mutable {
            T result = work(m_store);
            serverMetrics().storeCallSince(started);
            // Back on the event thread, where `target` can be asked safely.
            QMetaObject::invokeMethod(
                this,
                [target, reply = std::move(reply), result = std::move(result)]() mutable {
                    if (target) reply(std::move(result));
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// Shares the queue with run(), so order is kept: a pagerOf() called after setPager() runs after
// it. The caller hears nothing of a failure.
void SqliteMessageStore::post(std::function<void(MailStore&)> work)
{
    QMetaObject::invokeMethod(
        m_worker, [this, work = std::move(work)] { work(m_store); }, Qt::QueuedConnection);
}

// The whole login is one queue entry, so no other call on this object comes between its steps.
void SqliteMessageStore::logIn(const QString& address, bool createAccount, int listLimit,
                               qint64 nowSecs, QObject* context, Reply<LoginResult> reply)
{
    // Captured by copy: the caller's references may be gone before the store thread runs this.
    run<LoginResult>(
        context,
        [=](MailStore& s) {
            LoginResult r;
            // The bool from addAccount() means success, while hasAccount() has a third answer for
            // failure. So an inner false gives Failed when creating an account, but NotAdmitted
            // when only looking one up.
            const auto exists = createAccount ? std::optional<bool>(s.addAccount(address, nowSecs))
                                              : s.hasAccount(address);
            if (!exists || (createAccount && !*exists)) return r; // Failed
            if (!*exists) {
                r.status = LoginResult::Status::NotAdmitted;
                return r;
            }
            s.clearPager(address);
            const auto list = s.listMessages(address, listLimit);
            if (!list) return r;
            r.status = LoginResult::Status::Admitted;
            r.messages = *list;
            return r;
        },
        std::move(reply));
}

void SqliteMessageStore::hasAccount(const QString& address, QObject* context,
                                    Reply<std::optional<bool>> reply)
{
    run<std::optional<bool>>(
        context, [=](MailStore& s) { return s.hasAccount(address); }, std::move(reply));
}

void SqliteMessageStore::checkRecipient(const QString& address, int mailboxLimit, QObject* context,
                                        Reply<RecipientCheck> reply)
{
    run<RecipientCheck>(
        context, [=](MailStore& s) { return s.checkRecipient(address, mailboxLimit); },
        std::move(reply));
}

// Storing and looking up the pager share one queue entry, so no setPager() or clearPager() made
// through this object falls between them.
void SqliteMessageStore::storeMessage(const QString& recipient, const QString& sender,
                                      const QByteArray& body, qint64 nowSecs, QObject* context,
                                      Reply<std::optional<StoredMessage>> reply)
{
    run<std::optional<StoredMessage>>(
        context,
        [=](MailStore& s) -> std::optional<StoredMessage> {
            const auto id = s.storeMessage(recipient, sender, body, nowSecs);
            if (!id) return std::nullopt;
            return StoredMessage{*id, s.pagerOf(recipient)};
        },
        std::move(reply));
}

void SqliteMessageStore::messageSize(const QString& recipient, qint64 id, QObject* context,
                                     Reply<std::optional<qint64>> reply)
{
    run<std::optional<qint64>>(
        context, [=](MailStore& s) { return s.messageSize(recipient, id); }, std::move(reply));
}

void SqliteMessageStore::readBody(const QString& recipient, qint64 id, qint64 offset, qint64 length,
                                  QObject* context, Reply<std::optional<QByteArray>> reply)
{
    run<std::optional<QByteArray>>(
        context, [=](MailStore& s) { return s.readBody(recipient, id, offset, length); },
        std::move(reply));
}

void SqliteMessageStore::markRetrieved(qint64 id, qint64 nowSecs)
{
    post([=](MailStore& s) { s.markRetrieved(id, nowSecs); });
}

void SqliteMessageStore::setPager(const QString& address, const QString& ipv4)
{
    post([=](MailStore& s) { s.setPager(address, ipv4); });
}

void SqliteMessageStore::clearPager(const QString& address, const std::optional<QString>& onlyIfAt)
{
    post([=](MailStore& s) {
        if (onlyIfAt)
            s.clearPagerAt(address, *onlyIfAt);
        else
            s.clearPager(address);
    });
}

void SqliteMessageStore::pagerOf(const QString& address, QObject* context, Reply<PagerLookup> reply)
{
    run<PagerLookup>(
        context, [=](MailStore& s) { return s.lookUpPager(address); }, std::move(reply));
}

// One batch is one queue entry. A caller that asks for the next batch from its reply lets the
// calls queued meanwhile go first.
void SqliteMessageStore::purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                                    QObject* context, Reply<int> reply)
{
    run<int>(
        context,
        [=](MailStore& s) { return s.purgeBatch(nowSecs, keepDays, keepRetrievedDays, batch); },
        std::move(reply));
}

void SqliteMessageStore::addAccount(const QString& address, qint64 nowSecs, QObject* context,
                                    Reply<bool> reply)
{
    run<bool>(
        context, [=](MailStore& s) { return s.addAccount(address, nowSecs); }, std::move(reply));
}

void SqliteMessageStore::removeAccount(const QString& address, QObject* context,
                                       Reply<std::optional<bool>> reply)
{
    run<std::optional<bool>>(
        context, [=](MailStore& s) { return s.removeAccount(address); }, std::move(reply));
}

void SqliteMessageStore::accounts(QObject* context, Reply<std::optional<QStringList>> reply)
{
    run<std::optional<QStringList>>(
        context, [](MailStore& s) { return s.listAccounts(); }, std::move(reply));
}

void SqliteMessageStore::keyOwner(const QString& address, QObject* context, Reply<KeyOwner> reply)
{
    run<KeyOwner>(
        context, [=](MailStore& s) { return s.keyOwner(address); }, std::move(reply));
}

// Replies with the owner, not with a yes or no, so the caller has to compare that key with its
// own.
void SqliteMessageStore::claimKey(const QString& address, const QString& key, QObject* context,
                                  Reply<KeyOwner> reply)
{
    run<KeyOwner>(
        context, [=](MailStore& s) { return s.claimKey(address, key); }, std::move(reply));
}

void SqliteMessageStore::bindKey(const QString& address, const QString& key, QObject* context,
                                 Reply<bool> reply)
{
    run<bool>(
        context, [=](MailStore& s) { return s.bindKey(address, key); }, std::move(reply));
}

void SqliteMessageStore::freeKey(const QString& address, QObject* context,
                                 Reply<std::optional<bool>> reply)
{
    run<std::optional<bool>>(
        context, [=](MailStore& s) { return s.freeKey(address); }, std::move(reply));
}
