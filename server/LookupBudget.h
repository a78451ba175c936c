#pragma once
// How many different addresses one asker may look up in an hour. A lookup
// answers with the IP address a user pages from: a user paging the people
// they know asks for a few addresses again and again, while a scan asks for
// many once each. Asking again for an address looked up within the hour
// costs nothing; a new one beyond the budget is refused until the oldest
// leaves the hour. Each instance counts the lookups it serves.

#include <QHash>
#include <QString>

class LookupBudget {
public:
    static constexpr qint64 WindowSecs = 60 * 60;
    // Askers followed at a time; beyond them (after the hour's end has
    // freed what it can) new askers are refused, so the memory stays
    // bounded whatever number of keys or addresses a flood comes from.
    static constexpr int MaxAskers = 65536;

    explicit LookupBudget(int addressesPerHour) : m_limit(addressesPerHour) {}

    // Whether `asker` may look up `target` at nowSecs.
    bool allows(const QString& asker, const QString& target, qint64 nowSecs);
    // Counts a lookup that was allowed.
    void record(const QString& asker, const QString& target, qint64 nowSecs);

private:
    void forgetBefore(qint64 oldestSecs);

    int m_limit;
    // Per asker: each address it looked up in the hour, and when first.
    QHash<QString, QHash<QString, qint64>> m_asked;
    qint64 m_lastSweepSecs = 0;
};
