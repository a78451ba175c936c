#pragma once
// How many TLS handshakes each peer address may start: a token bucket per
// address (counted by its peer key, see PeerKey.h) that holds up to `rate`
// handshakes and refills by `rate` a second. A link over the budget is
// closed before its handshake, so an address that opens links as fast as
// it can costs the server an accept and a close each, not the key work.

#include <QHash>
#include <QString>

class HandshakeBudget {
public:
    explicit HandshakeBudget(int ratePerSecond = 20) : m_rate(ratePerSecond) {}
    void setRate(int ratePerSecond) { m_rate = ratePerSecond; }

    // JustSpent: the first refusal since the budget was last full.
    enum class Verdict { Taken, Spent, JustSpent };
    // Takes one handshake for `peer` at time nowMs (a steady clock).
    Verdict take(const QString& peer, qint64 nowMs);

private:
    struct Bucket {
        double tokens;
        qint64 atMs;
        bool refusing = false;
    };
    void forgetFull(qint64 nowMs);

    int m_rate;
    QHash<QString, Bucket> m_buckets;
    qsizetype m_pruneAt = 1024;
};
