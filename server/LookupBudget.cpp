#include "LookupBudget.h"

bool LookupBudget::allows(const QString& asker, const QString& target, qint64 nowSecs)
{
    const qint64 oldest = nowSecs - WindowSecs;
    // One sweep a minute keeps askers that went quiet from piling up; when
    // they fill the table, one a second at most, so a flood does not make
    // every lookup walk it.
    const qint64 since = nowSecs - m_lastSweepSecs;
    if (since >= 60 || (m_asked.size() >= MaxAskers && since >= 1)) {
        m_lastSweepSecs = nowSecs;
        forgetBefore(oldest);
    }
    const auto found = m_asked.find(asker);
    if (found == m_asked.end()) return m_asked.size() < MaxAskers;
    QHash<QString, qint64>& asked = *found;
    const auto seen = asked.constFind(target);
    if (seen != asked.constEnd() && *seen > oldest) return true;
    for (auto it = asked.begin(); it != asked.end();)
        it = *it <= oldest ? asked.erase(it) : std::next(it);
    return asked.size() < m_limit;
}

void LookupBudget::record(const QString& asker, const QString& target, qint64 nowSecs)
{
    QHash<QString, qint64>& asked = m_asked[asker];
    const auto seen = asked.find(target);
    // An address keeps the time it was first asked for in the hour.
    if (seen == asked.end() || *seen <= nowSecs - WindowSecs) asked.insert(target, nowSecs);
}

void LookupBudget::forgetBefore(qint64 oldestSecs)
{
    for (auto asker = m_asked.begin(); asker != m_asked.end();) {
        QHash<QString, qint64>& asked = *asker;
        for (auto it = asked.begin(); it != asked.end();)
            it = *it <= oldestSecs ? asked.erase(it) : std::next(it);
        asker = asked.isEmpty() ? m_asked.erase(asker) : std::next(asker);
    }
}
