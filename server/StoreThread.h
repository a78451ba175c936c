#pragma once
// A store thread of MessageStore with the tables it alone uses.

#include "StoreTables.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

class StoreThread {
public:
    // Starts the thread; `tables` are opened already and from now on used
    // only there.
    StoreThread(std::unique_ptr<StoreTables> tables, const QString& name);
    // Waits for the call under way; calls still queued are dropped.
    ~StoreThread();

    // Runs `work` on the thread after the tables made themselves ready
    // (StoreTables::prepareCall), and once more when `repeatable` and the
    // connection broke under it and is back; then hands what `work`
    // returned to `done`, which runs on the thread of `receiver`. Calls
    // run in the order they were made.
    void run(bool repeatable, std::function<std::function<void()>(StoreTables&)> work,
             QObject* receiver, std::function<void(std::function<void()>)> done);

private:
    std::unique_ptr<StoreTables> m_tables;
    QThread m_thread;
    QObject* m_worker; // lives on m_thread
};
