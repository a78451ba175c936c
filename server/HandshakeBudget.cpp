#include "HandshakeBudget.h"

#include <QtGlobal>

HandshakeBudget::Verdict HandshakeBudget::take(const QString& peer, qint64 nowMs)
{
    if (m_buckets.size() >= m_pruneAt) forgetFull(nowMs);
    auto it = m_buckets.find(peer);
    if (it == m_buckets.end()) it = m_buckets.insert(peer, Bucket{double(m_rate), nowMs});
    Bucket& b = *it;
    b.tokens = qMin(double(m_rate), b.tokens + double(nowMs - b.atMs) * m_rate / 1000.0);
    b.atMs = nowMs;
    // A run of refusals ends only once the address has let its budget
    // fill up again, so an address kept at its rate is logged once.
    if (b.tokens >= m_rate) b.refusing = false;
    if (b.tokens < 1.0) {
        const bool first = !b.refusing;
        b.refusing = true;
        return first ? Verdict::JustSpent : Verdict::Spent;
    }
    b.tokens -= 1.0;
    return Verdict::Taken;
}

void HandshakeBudget::forgetFull(qint64 nowMs)
{
    // A bucket that has refilled is the same as none: the memory held is
    // that of the addresses active within the last second or so.
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (it->tokens + double(nowMs - it->atMs) * m_rate / 1000.0 >= m_rate)
            it = m_buckets.erase(it);
        else
            ++it;
    }
    m_pruneAt = qMax<qsizetype>(1024, m_buckets.size() * 2);
}
