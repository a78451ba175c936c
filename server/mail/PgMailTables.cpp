// The mail records in the PostgreSQL database (see StoreTables.h for what
// each operation means), which every server on it shares: reservations
// are counted under one lock, a link is used by one UPDATE, and each held
// back notice is taken by one server.

#include "PgTables.h"

namespace {

constexpr qint64 Hour = 60 * 60;
// Held while a reservation counts the mails sent and records its own.
constexpr qint64 ConfirmationLockKey = 0x4b65737472610003;

} // namespace

// Hands its argument back so that a caller can end the transaction and return in one statement.
// After a failed statement PostgreSQL refuses all others in the transaction until the ROLLBACK, so
// each failure after BEGIN has to pass through here.
template <class T> T PgTables::rollBack(T failed)
{
    m_db.run("ROLLBACK");
    return failed;
}

// Purges old records, counts the recent ones, lets judgeConfirmation() decide and records the new
// link, all in one transaction. The default-constructed reservation is the answer to any database
// failure.
ConfirmationReservation PgTables::reserveConfirmation(const ConfirmationAsk& ask)
{
    const ConfirmationReservation failed;
    if (!m_db.run("BEGIN")) return failed;
    // The lock is the transaction's own and goes with its COMMIT or ROLLBACK, so no path has to
    // release it. It must come before the counting: otherwise two servers could both count 4 mails
    // and both add a fifth. The purge keeps at least 24 hours, and more when the interval for one
    // address is longer, since that check needs the older records.
    if (!m_db.run("SELECT pg_advisory_xact_lock($1)", {ConfirmationLockKey}) ||
        !m_db.run("DELETE FROM confirmations WHERE created < $1",
                  {ask.nowSecs - qMax<qint64>(24 * Hour, ask.addressIntervalSecs)}))
        return rollBack(failed);
    // One row always comes back, because each column is an aggregate. The hour's edge is open: at
    // 10000 a record created at 6400 no longer counts, one created at 6401 does.
    const PgResult q =
        m_db.exec("SELECT (SELECT max(created) FROM confirmations WHERE address = $1), "
                  "(SELECT count(*) FROM confirmations WHERE peer = $2 AND created > $3), "
                  "(SELECT min(created) FROM confirmations WHERE peer = $2 AND created > $3), "
                  "(SELECT count(*) FROM confirmations WHERE created > $3), "
                  "(SELECT min(created) FROM confirmations WHERE created > $3)",
                  {ask.address, ask.peer, ask.nowSecs - Hour});
    if (!q.ok() || q.rows() != 1) return rollBack(failed);
    ConfirmationCounts counts;
    // max() and min() are NULL when no record matches. The field then keeps its default instead of
    // a time of 0.
    if (!q.isNull(0, 0)) counts.lastForAddressSecs = q.number(0, 0);
    counts.peerInHour = int(q.number(0, 1));
    if (!q.isNull(0, 2)) counts.oldestPeerInHourSecs = q.number(0, 2);
    counts.allInHour = int(q.number(0, 3));
    if (!q.isNull(0, 4)) counts.oldestInHourSecs = q.number(0, 4);

    const ConfirmationReservation verdict = judgeConfirmation(ask, counts);
    // Only a granted reservation is recorded. A refused one still goes on to the COMMIT, which
    // keeps the purge.
    if (verdict.status == ConfirmationReservation::Status::Reserved &&
        !m_db.run("INSERT INTO confirmations(selector, address, key, secret_hash, peer, created) "
                  "VALUES ($1, $2, $3, $4, $5, $6)",
                  {QString::fromLatin1(ask.selector), ask.address, ask.key,
                   QString::fromLatin1(ask.secretHash.toHex()), ask.peer, ask.nowSecs}))
        return rollBack(failed);
    // The verdict leaves only after the COMMIT, so a caller is not told of a reservation that the
    // database did not keep.
    if (!m_db.run("COMMIT")) return rollBack(failed);
    return verdict;
}

void PgTables::dropConfirmation(const QByteArray& selector)
{
    m_db.run("DELETE FROM confirmations WHERE selector = $1", {QString::fromLatin1(selector)});
}

ConfirmationBook::Found PgTables::findConfirmation(const QByteArray& selector)
{
    const PgResult q = m_db.exec("SELECT address, key, secret_hash, created, used::integer "
                                 "FROM confirmations WHERE selector = $1",
                                 {QString::fromLatin1(selector)});
    // The true marks a failed query, which a caller can so tell from a selector that has no
    // record.
    if (!q.ok()) return {true, std::nullopt};
    ConfirmationBook::Found found;
    if (q.rows() > 0)
        found.record = ConfirmationRecord{q.text(0, 0), q.text(0, 1),
                                          QByteArray::fromHex(q.text(0, 2).toLatin1()),
                                          q.number(0, 3), q.number(0, 4) != 0};
    return found;
}

// Marks the link used, binds the address to its key unless it is bound already, and confirms the
// address for mail. One transaction holds all three, so a failure on the way leaves the link
// unused and it can be tried again.
ConfirmationBook::Confirmed PgTables::useConfirmation(const QByteArray& selector, qint64 nowSecs)
{
    using Confirmed = ConfirmationBook::Confirmed;
    if (!m_db.run("BEGIN")) return Confirmed::Failed;
    // The test and the mark are one statement: of two simultaneous uses the second waits for the
    // row, finds it used and gets nothing back. An unknown selector also updates no row and is
    // answered as AlreadyUsed.
    const PgResult taken = m_db.exec("UPDATE confirmations SET used = true WHERE selector = $1 "
                                     "AND NOT used RETURNING address, key",
                                     {QString::fromLatin1(selector)});
    if (!taken.ok()) return rollBack(Confirmed::Failed);
    if (taken.rows() == 0) return rollBack(Confirmed::AlreadyUsed);
    const QString address = taken.text(0, 0);
    const QString key = taken.text(0, 1);
    // A binding that exists is left as it is, with whatever key it has. The SELECT after it shows
    // which key stands.
    if (!m_db.run("INSERT INTO key_bindings(address, key) VALUES ($1, $2) "
                  "ON CONFLICT (address) DO NOTHING",
                  {address, key}))
        return rollBack(Confirmed::Failed);
    const PgResult owner = m_db.exec("SELECT key FROM key_bindings WHERE address = $1", {address});
    if (!owner.ok() || owner.rows() != 1) return rollBack(Confirmed::Failed);
    const bool ours = owner.text(0, 0) == key;
    // When another key owns the address, this step is skipped but the COMMIT still follows: the
    // link is spent and the address is not confirmed by it. A repeated confirmation renews only
    // the time and leaves a stopped address stopped.
    if (ours && !m_db.run("INSERT INTO mail_addresses(address, confirmed) VALUES ($1, $2) "
                          "ON CONFLICT (address) DO UPDATE SET confirmed = excluded.confirmed",
                          {address, nowSecs}))
        return rollBack(Confirmed::Failed);
    if (!m_db.run("COMMIT")) return rollBack(Confirmed::Failed);
    return ours ? Confirmed::Yes : Confirmed::OtherKeyOwns;
}

// The fresh key is stored only when there is none yet, and the stored one is read back. All
// callers thus get the same key, whichever server came first, and links made earlier keep matching
// it.
std::optional<QByteArray> PgTables::unsubscribeKey(const QByteArray& fresh)
{
    if (!m_db.run("INSERT INTO mail_secrets(name, value) VALUES ('unsubscribe', $1) "
                  "ON CONFLICT (name) DO NOTHING",
                  {QString::fromLatin1(fresh.toHex())}))
        return std::nullopt;
    const PgResult q = m_db.exec("SELECT value FROM mail_secrets WHERE name = 'unsubscribe'");
    if (!q.ok() || q.rows() != 1) return std::nullopt;
    return QByteArray::fromHex(q.text(0, 0).toLatin1());
}

// Both directions clear the count, so messages held back before the change bring no notice after
// it. False means that the address has no row here; PostgreSQL counts a matched row even when its
// values stay the same.
std::optional<bool> PgTables::setNoticesStopped(const QString& address, bool stopped)
{
    const PgResult q =
        m_db.exec("UPDATE mail_addresses SET stopped = $2::integer <> 0, pending = 0 "
                  "WHERE address = $1",
                  {address, qint64(stopped ? 1 : 0)});
    if (!q.ok()) return std::nullopt;
    return q.affected() > 0;
}

std::optional<NoticeDue> PgTables::noteNewMail(const QString& recipient, const QString& sender,
                                               qint64 nowSecs, int intervalSecs)
{
    // One statement: the row's lock orders two servers storing for the
    // same recipient at once, and only one of them is told to mail.
    const PgResult q = m_db.exec(
        "WITH before AS (SELECT address, last_notice, pending FROM mail_addresses "
        "  WHERE address = $1 AND NOT stopped FOR UPDATE), "
        "noted AS (UPDATE mail_addresses m SET "
        "  last_notice = CASE WHEN b.last_notice IS NULL OR $3 - b.last_notice >= $4 "
        "    THEN $3 ELSE m.last_notice END, "
        "  pending = CASE WHEN b.last_notice IS NULL OR $3 - b.last_notice >= $4 "
        "    THEN 0 ELSE m.pending + 1 END, "
        "  pending_sender = CASE WHEN b.last_notice IS NULL OR $3 - b.last_notice >= $4 "
        "    THEN NULL ELSE $2 END "
        "  FROM before b WHERE m.address = b.address "
        "  RETURNING (b.last_notice IS NULL OR $3 - b.last_notice >= $4)::integer, b.pending) "
        "SELECT * FROM noted",
        {recipient, sender, nowSecs, qint64(intervalSecs)});
    // No row means that the address is not confirmed or has stopped its notices; a 0 in the first
    // column means that the message was only counted. A failed query gives the same empty answer.
    if (!q.ok() || q.rows() == 0 || q.number(0, 0) == 0) return std::nullopt;
    // The old count leaves out the message just stored, hence the 1 added: 3 held back make a
    // notice for 4.
    return NoticeDue{recipient, sender, int(q.number(0, 1)) + 1};
}

std::optional<QList<NoticeDue>> PgTables::takeDueNotices(qint64 nowSecs, int intervalSecs,
                                                         int limit)
{
    // The rows are marked as notified in the same statement that picks them, and SKIP LOCKED
    // passes over those another server is just taking. The old sender and count come from due,
    // because m is already cleared. Addresses beyond the limit stay pending for a later call.
    const PgResult q = m_db.exec(
        "WITH due AS (SELECT m.address, m.pending, m.pending_sender FROM mail_addresses m "
        "  JOIN accounts a ON a.address = m.address WHERE m.pending > 0 AND NOT m.stopped "
        "  AND m.last_notice <= $2 AND a.pager IS NULL LIMIT $3 FOR UPDATE OF m SKIP LOCKED) "
        "UPDATE mail_addresses m SET last_notice = $1, pending = 0, pending_sender = NULL "
        "FROM due WHERE m.address = due.address "
        "RETURNING due.address, due.pending_sender, due.pending",
        {nowSecs, nowSecs - intervalSecs, qint64(limit)});
    // An empty list means that nothing is due; nullopt means that the query failed.
    if (!q.ok()) return std::nullopt;
    QList<NoticeDue> notices;
    for (int row = 0; row < q.rows(); ++row)
        notices.append(NoticeDue{q.text(row, 0), q.text(row, 1), int(q.number(row, 2))});
    return notices;
}

// last_notice stays, so the interval since the last mail keeps running. Rows with nothing pending
// are not written at all.
void PgTables::noticesSeen(const QString& address)
{
    m_db.run("UPDATE mail_addresses SET pending = 0, pending_sender = NULL "
             "WHERE address = $1 AND pending > 0",
             {address});
}
