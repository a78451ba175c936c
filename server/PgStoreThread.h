#pragma once
// A thread of the PostgreSQL engine with the connection it alone uses.

#include "PgMailStore.h"

#include <QObject>
#include <QThread>
#include <functional>

class PgStoreThread {
public:
    PgStoreThread();
    // Waits for the call under way; calls still queued are dropped.
    ~PgStoreThread();

    // Opens the connection (before the thread starts), then starts. Once
    // the schema is set up (instances starting together wait for each
    // other's turn there), lock waits are bounded to lockWaitMs.
    bool open(const QString& url, int statementDelayMs, int lockWaitMs);
    QString lastError() const { return m_store.lastError(); }

    // Runs `work` on the thread, connecting again first when the
    // connection broke, and again once more after a failure that broke it
    // when `retryable`; then hands what `work` returned to `done`, which
    // runs on the thread of `receiver`.
    void start(bool retryable, std::function<std::function<void()>(PgMailStore&)> work,
               QObject* receiver, std::function<void(std::function<void()>)> done);

private:
    PgMailStore m_store;
    QThread m_thread;
    QObject* m_worker; // lives on m_thread
};
