/*
 * Queues each piece of work as an event for a worker object on the thread, and posts the outcome
 * to its receiver as a closure.
 */
#include "StoreThread.h"

StoreThread::StoreThread(std::unique_ptr<StoreTables> tables, const QString& name)
    : m_tables(std::move(tables)), m_worker(new QObject)
{
    m_thread.setObjectName(name);
    m_worker->moveToThread(&m_thread);
    // Deletes the worker as its thread ends, since it belongs there.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

StoreThread::~StoreThread()
{
    m_thread.quit();
    // m_tables must outlive the thread, whose running call uses it.
    m_thread.wait();
}

void StoreThread::run(bool repeatable, std::function<std::function<void()>(StoreTables&)> work,
                      QObject* receiver, std::function<void(std::function<void()>)> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, repeatable, work = std::move(work), receiver, done = std::move(done)]() mutable {
            m_tables->prepareCall();
            auto reply = work(*m_tables);
            // The second reply replaces the first, so `done` gets one.
            if (repeatable && m_tables->reconnectedAfterBreak()) reply = work(*m_tables);
            QMetaObject::invokeMethod(
                receiver, [done = std::move(done), reply = std::move(reply)]() { done(reply); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
