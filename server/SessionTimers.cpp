#include "SessionTimers.h"

#include <algorithm>

SessionTimers::SessionTimers(QObject* parent) : QObject(parent)
{
    m_clock.start();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { fireDue(); });
}

SessionTimers::~SessionTimers()
{
    // Links that outlive the server's members (deleted later as its
    // children) must not reach back into this map.
    for (auto& [at, timer] : m_entries)
        timer->m_active = false;
}

SessionTimers::Entries::iterator SessionTimers::add(qint64 at, SessionTimer* timer)
{
    const bool first = m_entries.empty() || at < m_entries.begin()->first;
    auto entry = m_entries.emplace(at, timer);
    if (first) schedule();
    return entry;
}

void SessionTimers::remove(Entries::iterator entry)
{
    // The system timer may stay set for a deadline that has gone: it then
    // finds nothing due and sets itself for the next one.
    m_entries.erase(entry);
    if (m_entries.empty()) m_timer.stop();
}

void SessionTimers::fireDue()
{
    // One at a time from the front: an action may start, stop or destroy
    // other deadlines, its own included.
    while (!m_entries.empty() && m_entries.begin()->first <= now()) {
        SessionTimer* due = m_entries.begin()->second;
        m_entries.erase(m_entries.begin());
        due->m_active = false;
        due->m_action();
    }
    schedule();
}

void SessionTimers::schedule()
{
    if (m_entries.empty()) {
        m_timer.stop();
        return;
    }
    m_timer.start(int(std::max<qint64>(0, m_entries.begin()->first - now())));
}

SessionTimer::SessionTimer(SessionTimers& timers, std::function<void()> action)
    : m_timers(timers), m_action(std::move(action))
{
}

SessionTimer::~SessionTimer()
{
    stop();
}

void SessionTimer::start(int ms)
{
    stop();
    m_entry = m_timers.add(m_timers.now() + ms, this);
    m_active = true;
}

void SessionTimer::stop()
{
    if (!m_active) return;
    m_active = false;
    m_timers.remove(m_entry);
}
