#pragma once
// Where the sound devices live: a thread of their own, inside the sound
// stack module.
//
// Qt's sound server backend waits without limit inside QAudioSink::start()
// and QAudioSource::start() for the server to make the stream ready, and a
// stream the server fails (a device that went away, a server too busy to
// answer in time) never becomes ready. On the program's main thread that
// froze the window for good. Here such a wait holds only the sound thread:
// the program waits for each start with a deadline, and a thread that
// missed one is given up (left to its wait, never joined) and the next
// device gets a new thread.

#include <QObject>

#include <functional>

// All of these are called from the program's thread, never from the sound
// thread itself (a job waited for there would wait for itself).
namespace soundthread {

// How long a device may take to start. A sound server that answers takes
// well under a second, also for the first device, which connects to it.
constexpr int StartDeadlineMs = 5000;

// The thread that new devices are moved to.
QThread* current();

// Runs job on the thread of `on` and waits for it at most timeoutMs. True
// when it ran in time. Otherwise that thread is given up, and should the
// job end after all, cleanup runs there right after it (the caller has
// stopped waiting and will not look at `on` again). The job must own what
// it touches: it may outlive the caller's frame.
bool runWithin(QObject* on, int timeoutMs, std::function<void()> job,
               std::function<void()> cleanup);

// Runs job on the thread of `on` later, without waiting.
void post(QObject* on, std::function<void()> job);

// Deletes `object` on its own thread, after whatever runs there now (a
// worker's destructor stops its device).
void deleteThere(QObject* object);

} // namespace soundthread
