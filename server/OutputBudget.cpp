/*
 * Admits bytes while their total stays within the limit; a refused caller is parked until the next
 * release.
 */
#include "OutputBudget.h"

#include <algorithm>

bool OutputBudget::charge(qint64 bytes, QObject* waiter, std::function<void()> wake)
{
    if (m_bytes + bytes > m_limit) {
        const bool waits = std::any_of(m_waiters.cbegin(), m_waiters.cend(),
                                       [waiter](const Waiter& w) { return w.owner == waiter; });
        if (!waits) m_waiters.append({waiter, std::move(wake)});
        return false;
    }
    m_bytes += bytes;
    return true;
}

void OutputBudget::release(qint64 bytes)
{
    m_bytes -= bytes;
    // First come, first served; each takes what it needs or waits again.
    const auto waiters = std::exchange(m_waiters, {});
    // The list was emptied first, so a wake that is refused again joins a new list.
    for (const Waiter& w : waiters)
        if (w.owner) w.wake();
}
