#include "SoundThread.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Threads {
    QThread* current = nullptr;
    // Given up, still waiting inside the sound library. Kept, never
    // destroyed: a QThread destroyed while it runs ends the program.
    std::vector<QThread*> givenUp;
};

Threads& threads()
{
    // Never destroyed, for the same reason.
    static auto* t = new Threads;
    return *t;
}

void giveUp(QThread* thread)
{
    Threads& t = threads();
    if (t.current != thread) return;
    t.givenUp.push_back(thread);
    t.current = nullptr;
}

// What the waiting caller and the job share; whichever ends last frees it.
struct Call {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool givenUp = false;
};

} // namespace

namespace soundthread {

QThread* current()
{
    Threads& t = threads();
    if (!t.current) {
        t.current = new QThread;
        t.current->setObjectName(QStringLiteral("sound"));
        t.current->start();
    }
    return t.current;
}

bool runWithin(QObject* on, int timeoutMs, std::function<void()> job, std::function<void()> cleanup)
{
    auto call = std::make_shared<Call>();
    QThread* thread = on->thread();
    post(on, [call, job = std::move(job), cleanup = std::move(cleanup)] {
        job();
        std::unique_lock lock(call->mutex);
        if (call->givenUp) {
            lock.unlock();
            cleanup();
            return;
        }
        call->done = true;
        call->ended.notify_all();
    });
    std::unique_lock lock(call->mutex);
    if (call->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&call] { return call->done; }))
        return true;
    call->givenUp = true;
    lock.unlock();
    giveUp(thread);
    return false;
}

void post(QObject* on, std::function<void()> job)
{
    QMetaObject::invokeMethod(on, std::move(job), Qt::QueuedConnection);
}

void deleteThere(QObject* object)
{
    post(object, [object] { delete object; });
}

} // namespace soundthread
