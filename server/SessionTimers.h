#pragma once
// The deadlines of every link (quiet waits, stall and idle time-outs) on one
// system timer. A QTimer per deadline costs a linear walk of Qt's timer list
// on each start and stop, and a link restarts its time-out on every read: at
// 10,000 links that walk took half the server's time. Here a start or stop is
// a map insertion or erasure, and one timer is set for the earliest deadline.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

class SessionTimer;

class SessionTimers : public QObject {
public:
    explicit SessionTimers(QObject* parent = nullptr);
    ~SessionTimers() override;
    qint64 now() const { return m_clock.elapsed(); }

private:
    friend class SessionTimer;
    using Entries = std::multimap<qint64, SessionTimer*>;
    Entries::iterator add(qint64 at, SessionTimer* timer);
    void remove(Entries::iterator entry);
    void fireDue();
    void schedule();

    QElapsedTimer m_clock;
    QTimer m_timer;
    Entries m_entries;
};

// A single-shot deadline whose action runs from the event loop, like a
// single-shot QTimer's timeout; stopping it or letting it go before it is due
// means the action never runs.
class SessionTimer {
public:
    SessionTimer(SessionTimers& timers, std::function<void()> action);
    ~SessionTimer();
    SessionTimer(const SessionTimer&) = delete;
    SessionTimer& operator=(const SessionTimer&) = delete;

    void setInterval(int ms) { m_intervalMs = ms; }
    void start() { start(m_intervalMs); }
    void start(int ms);
    void stop();
    bool isActive() const { return m_active; }

private:
    friend class SessionTimers;
    SessionTimers& m_timers;
    std::function<void()> m_action;
    int m_intervalMs = 0;
    bool m_active = false;
    SessionTimers::Entries::iterator m_entry;
};
