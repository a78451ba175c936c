#include "DispatcherTimerList.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <algorithm>
#include <chrono>
#include <tuple>
#include <vector>

qint64 DispatcherTimerList::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void DispatcherTimerList::add(int id, qint64 intervalMs, Qt::TimerType type, QObject* object)
{
    m_timers[id] = Timer{object, intervalMs, type, nowMs() + intervalMs, m_nextSerial++};
}

bool DispatcherTimerList::remove(int id)
{
    return m_timers.erase(id) > 0;
}

bool DispatcherTimerList::removeAll(QObject* object)
{
    const auto before = m_timers.size();
    std::erase_if(m_timers, [object](const auto& entry) { return entry.second.object == object; });
    return m_timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> DispatcherTimerList::timersOf(QObject* object) const
{
    QList<QAbstractEventDispatcher::TimerInfo> found;
    for (const auto& [id, timer] : m_timers)
        if (timer.object == object) found.append({id, int(timer.intervalMs), timer.type});
    return found;
}

int DispatcherTimerList::remainingMs(int id) const
{
    const auto it = m_timers.find(id);
    if (it == m_timers.end()) return -1;
    return int(std::max<qint64>(0, it->second.dueAt - nowMs()));
}

int DispatcherTimerList::msUntilNext() const
{
    qint64 earliest = -1;
    for (const auto& [id, timer] : m_timers)
        if (!timer.inDelivery && (earliest < 0 || timer.dueAt < earliest)) earliest = timer.dueAt;
    return earliest < 0 ? -1 : int(std::max<qint64>(0, earliest - nowMs()));
}

int DispatcherTimerList::activateDue()
{
    // Which timers are due is decided once, at the start: a timer that
    // becomes due again while these are handled (one of no interval) waits
    // for the next round, so a round always ends.
    const qint64 now = nowMs();
    std::vector<std::tuple<qint64, quint64, int>> due; // due at, serial, id
    for (const auto& [id, timer] : m_timers)
        if (timer.dueAt <= now && !timer.inDelivery)
            due.emplace_back(timer.dueAt, timer.serial, id);
    std::sort(due.begin(), due.end());

    int sent = 0;
    for (const auto& [dueAt, serial, id] : due) {
        // An earlier timer's handler may have killed this one (or killed it
        // and started another under the same id), or be running a loop
        // inside which this one was already sent.
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.serial != serial || it->second.inDelivery) continue;
        Timer& timer = it->second;
        timer.dueAt += timer.intervalMs;
        if (timer.dueAt < now) timer.dueAt = now + timer.intervalMs;
        timer.inDelivery = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(timer.object, &event);
        ++sent;
        it = m_timers.find(id);
        if (it != m_timers.end() && it->second.serial == serial) it->second.inDelivery = false;
    }
    return sent;
}
