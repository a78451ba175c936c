/*
 * Hands store calls to a worker object on the thread and posts each outcome back to the receiver's
 * thread, so once started the connection is used there alone.
 */
#include "PgStoreThread.h"

PgStoreThread::PgStoreThread() : m_worker(new QObject)
{
    m_thread.setObjectName(QStringLiteral("pg store"));
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
}

PgStoreThread::~PgStoreThread()
{
    if (m_thread.isRunning()) {
        m_thread.quit();
        m_thread.wait();
    } else {
        // A thread that never started emits no finished signal, so nothing else would delete the
        // worker.
        delete m_worker;
    }
}

bool PgStoreThread::open(const QString& url, int statementDelayMs, int lockWaitMs)
{
    if (!m_store.open(url) || !m_store.connection().setLockWaitMs(lockWaitMs)) return false;
    m_store.connection().setStatementDelayMs(statementDelayMs);
    m_thread.start();
    return true;
}

void PgStoreThread::start(bool retryable, std::function<std::function<void()>(PgMailStore&)> work,
                          QObject* receiver, std::function<void(std::function<void()>)> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, retryable, work = std::move(work), receiver, done = std::move(done)]() mutable {
            // A connection found broken is replaced before the call; while
            // the database is out of reach the call fails at once.
            if (!m_store.connection().checkAlive()) m_store.reconnect();
            auto reply = work(m_store);
            // A call can thus run twice; if reconnecting fails, the first reply stands.
            if (retryable && m_store.isBroken() && m_store.reconnect()) reply = work(m_store);
            // Only `done` decides when the reply runs; if the receiver is destroyed before this
            // event arrives, Qt drops both.
            QMetaObject::invokeMethod(
                receiver, [done = std::move(done), reply = std::move(reply)]() { done(reply); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
