// The mail records in the SQLite file (see StoreTables.h for what each
// operation means). Binary values are kept as hex text, as in PostgreSQL.

#include "SqliteStatement.h"
#include "SqliteTables.h"

namespace {

constexpr qint64 Hour = 60 * 60;

// Every statement can be repeated on a file that has the tables already. The trigger names
// accounts, so that table must exist before this runs. The three indexes serve the three questions
// of reserveConfirmation(): by address, by peer and by time alone. last_notice is NULL until the
// first notice is due.
const char* const MailSchema = R"(
CREATE TABLE IF NOT EXISTS confirmations (
    selector TEXT PRIMARY KEY NOT NULL,
    address TEXT NOT NULL,
    key TEXT NOT NULL,
    secret_hash TEXT NOT NULL,
    peer TEXT NOT NULL,
    created INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS confirmations_by_address ON confirmations(address, created);
CREATE INDEX IF NOT EXISTS confirmations_by_peer ON confirmations(peer, created);
CREATE INDEX IF NOT EXISTS confirmations_by_time ON confirmations(created);
CREATE TABLE IF NOT EXISTS mail_addresses (
    address TEXT PRIMARY KEY NOT NULL,
    confirmed INTEGER NOT NULL,
    stopped INTEGER NOT NULL DEFAULT 0,
    last_notice INTEGER,
    pending INTEGER NOT NULL DEFAULT 0,
    pending_sender TEXT
);
CREATE TABLE IF NOT EXISTS mail_secrets (
    name TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
-- A removed account is no longer confirmed: an account added anew must be
-- confirmed again before notices go to it.
CREATE TRIGGER IF NOT EXISTS accounts_forget_mail AFTER DELETE ON accounts
BEGIN
    DELETE FROM mail_addresses WHERE address = old.address;
END;
)";

// Every record younger than this still counts for a limit or still opens.
qint64 keptSecs(const ConfirmationAsk& ask)
{
    // An address interval of 600 seconds keeps records for 86400, one of 172800 keeps them for
    // 172800.
    return qMax<qint64>(24 * Hour, ask.addressIntervalSecs);
}

} // namespace

bool SqliteTables::openMailTables()
{
    return m_db.exec(MailSchema) || fail();
}

// A transaction that writes: taken at once, so two servers' counts (an
// operator command beside the server) cannot interleave.
bool SqliteTables::beginWrite()
{
    // A plain BEGIN would take the write lock only at the first write, after another connection
    // might have read the same counts.
    return m_db.exec("BEGIN IMMEDIATE") || fail();
}

// For failures only: an end that is no error, such as a link already used, runs ROLLBACK directly
// and does not pass through fail().
template <class T> T SqliteTables::rollBack(T failed)
{
    // This comes before the ROLLBACK, which is a new call on the connection and replaces the last
    // error that SQLite holds.
    fail();
    m_db.exec("ROLLBACK");
    return failed;
}

// Purge, count, judge and record happen under one write lock, so the counts still hold when the
// new record goes in. Any database failure gives the default-constructed reservation.
ConfirmationReservation SqliteTables::reserveConfirmation(const ConfirmationAsk& ask)
{
    const ConfirmationReservation failed;
    if (!beginWrite()) return failed;
    SqliteStatement old(m_db, "DELETE FROM confirmations WHERE created < ?1");
    if (!old.bind(1, ask.nowSecs - keptSecs(ask)).run()) return rollBack(failed);

    ConfirmationCounts counts;
    SqliteStatement last(m_db, "SELECT max(created) FROM confirmations WHERE address = ?1");
    // An aggregate without GROUP BY gives a row even when nothing matches, so no row here means a
    // failure. An address without records shows as a NULL instead.
    if (!last.bind(1, ask.address).next()) return rollBack(failed);
    if (!last.isNullAt(0)) counts.lastForAddressSecs = last.intAt(0);
    SqliteStatement peer(m_db, "SELECT count(*), min(created) FROM confirmations "
                               "WHERE peer = ?1 AND created > ?2");
    // The count and the oldest time come from the same records, those younger than an hour. With
    // none, the count is 0 and the oldest time keeps its default.
    if (!peer.bind(1, ask.peer).bind(2, ask.nowSecs - Hour).next()) return rollBack(failed);
    counts.peerInHour = int(peer.intAt(0));
    if (!peer.isNullAt(1)) counts.oldestPeerInHourSecs = peer.intAt(1);
    SqliteStatement all(m_db,
                        "SELECT count(*), min(created) FROM confirmations WHERE created > ?1");
    if (!all.bind(1, ask.nowSecs - Hour).next()) return rollBack(failed);
    counts.allInHour = int(all.intAt(0));
    if (!all.isNullAt(1)) counts.oldestInHourSecs = all.intAt(1);

    const ConfirmationReservation verdict = judgeConfirmation(ask, counts);
    // A refusal adds no record but still reaches the COMMIT, so the purge above is kept.
    if (verdict.status == ConfirmationReservation::Status::Reserved) {
        SqliteStatement add(m_db, "INSERT INTO confirmations(selector, address, key, secret_hash, "
                                  "peer, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!add.bind(1, QString::fromLatin1(ask.selector))
                 .bind(2, ask.address)
                 .bind(3, ask.key)
                 .bind(4, QString::fromLatin1(ask.secretHash.toHex()))
                 .bind(5, ask.peer)
                 .bind(6, ask.nowSecs)
                 .run())
            return rollBack(failed);
    }
    // A verdict of Reserved must not get out if its record was not stored, so a failed COMMIT
    // turns it into a failure.
    if (!m_db.exec("COMMIT")) return rollBack(failed);
    return verdict;
}

void SqliteTables::dropConfirmation(const QByteArray& selector)
{
    SqliteStatement q(m_db, "DELETE FROM confirmations WHERE selector = ?1");
    if (!q.bind(1, QString::fromLatin1(selector)).run()) fail();
}

ConfirmationBook::Found SqliteTables::findConfirmation(const QByteArray& selector)
{
    SqliteStatement q(m_db, "SELECT address, key, secret_hash, created, used FROM confirmations "
                            "WHERE selector = ?1");
    ConfirmationBook::Found found;
    // next() is false both for an unknown selector and for an error; failed() below tells them
    // apart, and only the error sets the flag in the answer.
    if (q.bind(1, QString::fromLatin1(selector)).next())
        found.record = ConfirmationRecord{q.textAt(0), q.textAt(1),
                                          QByteArray::fromHex(q.textAt(2).toLatin1()), q.intAt(3),
                                          q.intAt(4) != 0};
    if (q.failed()) {
        fail();
        return {true, std::nullopt};
    }
    return found;
}

// Spends the link, binds the address to the key and confirms the address in one transaction. If
// any step fails, the rollback leaves the link unused.
ConfirmationBook::Confirmed SqliteTables::useConfirmation(const QByteArray& selector,
                                                          qint64 nowSecs)
{
    using Confirmed = ConfirmationBook::Confirmed;
    if (!beginWrite()) return Confirmed::Failed;
    SqliteStatement take(m_db, "UPDATE confirmations SET used = 1 WHERE selector = ?1 AND used = 0 "
                               "RETURNING address, key");
    // No row without an error means that the selector is unknown or its link was used before; both
    // give AlreadyUsed. Nothing was changed, so the transaction is simply ended.
    if (!take.bind(1, QString::fromLatin1(selector)).next()) {
        if (take.failed()) return rollBack(Confirmed::Failed);
        m_db.exec("ROLLBACK");
        return Confirmed::AlreadyUsed;
    }
    const QString address = take.textAt(0);
    const QString key = take.textAt(1);
    // The UPDATE has given its one row but is not finished, and SQLite refuses to commit while a
    // writing statement is still under way. The address and key are read out first, because the
    // row is gone after this.
    take.run();
    SqliteStatement claim(m_db, "INSERT OR IGNORE INTO key_bindings(address, key) VALUES (?1, ?2)");
    SqliteStatement owner(m_db, "SELECT key FROM key_bindings WHERE address = ?1");
    // An address that is bound already keeps its old key, since the insert is then ignored.
    // Reading the binding back shows who owns it.
    if (!claim.bind(1, address).bind(2, key).run() || !owner.bind(1, address).next())
        return rollBack(Confirmed::Failed);
    const bool ours = owner.textAt(0) == key;
    // With another owner the address is not confirmed, yet the COMMIT below still spends the link.
    // A renewed confirmation changes only the time, so a stopped address stays stopped.
    if (ours) {
        SqliteStatement confirmed(
            m_db, "INSERT INTO mail_addresses(address, confirmed) VALUES (?1, ?2) "
                  "ON CONFLICT(address) DO UPDATE SET confirmed = excluded.confirmed");
        if (!confirmed.bind(1, address).bind(2, nowSecs).run()) return rollBack(Confirmed::Failed);
    }
    if (!m_db.exec("COMMIT")) return rollBack(Confirmed::Failed);
    return ours ? Confirmed::Yes : Confirmed::OtherKeyOwns;
}

std::optional<QByteArray> SqliteTables::unsubscribeKey(const QByteArray& fresh)
{
    SqliteStatement keep(m_db, "INSERT OR IGNORE INTO mail_secrets(name, value) "
                               "VALUES ('unsubscribe', ?1)");
    SqliteStatement read(m_db, "SELECT value FROM mail_secrets WHERE name = 'unsubscribe'");
    // The first key ever stored wins: a later call's fresh key is ignored and the stored one comes
    // back. This needs no transaction, as the row is not changed once it is there.
    if (!keep.bind(1, QString::fromLatin1(fresh.toHex())).run() || !read.next()) {
        fail();
        return std::nullopt;
    }
    return QByteArray::fromHex(read.textAt(0).toLatin1());
}

// The count is cleared whether notices are stopped or allowed again, so old messages cause no
// notice after the change.
std::optional<bool> SqliteTables::setNoticesStopped(const QString& address, bool stopped)
{
    SqliteStatement q(m_db,
                      "UPDATE mail_addresses SET stopped = ?2, pending = 0 WHERE address = ?1");
    if (!q.bind(1, address).bind(2, qint64(stopped ? 1 : 0)).run()) {
        fail();
        return std::nullopt;
    }
    // SQLite counts each matched row, changed or not. False therefore means that the address has
    // no row, not that it was stopped already.
    return m_db.changes() > 0;
}

// Gives a notice when one may go now, and otherwise adds the message to those held back for
// takeDueNotices(). The write lock is taken before the read, so two messages stored at once cannot
// both find a notice due.
std::optional<NoticeDue> SqliteTables::noteNewMail(const QString& recipient, const QString& sender,
                                                   qint64 nowSecs, int intervalSecs)
{
    if (!beginWrite()) return std::nullopt;
    SqliteStatement state(m_db, "SELECT last_notice, pending FROM mail_addresses "
                                "WHERE address = ?1 AND stopped = 0");
    if (!state.bind(1, recipient).next()) {
        if (state.failed()) return rollBack(std::optional<NoticeDue>());
        m_db.exec("ROLLBACK");
        return std::nullopt; // not confirmed, or notices stopped
    }
    // With an interval of 3600 and the last notice at 10000, a message at 13599 is held back and
    // one at 13600 is due. An address that never had a notice is due at once.
    const bool owed = state.isNullAt(0) || nowSecs - state.intAt(0) >= intervalSecs;
    // The stored count covers only the messages held back; the 1 is the message now being stored.
    const int count = int(state.intAt(1)) + 1;
    // Both values have been taken from the row by now, so the read can be finished before the same
    // row is updated.
    state.run();
    SqliteStatement note(m_db, owed ? "UPDATE mail_addresses SET last_notice = ?2, pending = 0, "
                                      "pending_sender = NULL WHERE address = ?1"
                                    : "UPDATE mail_addresses SET pending = pending + 1, "
                                      "pending_sender = ?3 WHERE address = ?1");
    note.bind(1, recipient);
    // Each text has only its own parameter besides ?1. Binding ?3 to the first one would be out of
    // range.
    if (owed)
        note.bind(2, nowSecs);
    else
        note.bind(3, sender);
    // last_notice moves before the caller has sent anything, so a notice whose mail then fails is
    // not offered again by this table.
    if (!note.run() || !m_db.exec("COMMIT")) return rollBack(std::optional<NoticeDue>());
    if (!owed) return std::nullopt;
    return NoticeDue{recipient, sender, count};
}

// Reads the due addresses, marks them as notified and returns them under one write lock, so no two
// callers get the same notice. An empty list means nothing is due, nullopt a failure.
std::optional<QList<NoticeDue>> SqliteTables::takeDueNotices(qint64 nowSecs, int intervalSecs,
                                                             int limit)
{
    if (!beginWrite()) return std::nullopt;
    SqliteStatement due(m_db, "SELECT m.address, m.pending_sender, m.pending FROM mail_addresses m "
                              "JOIN accounts a ON a.address = m.address WHERE m.pending > 0 AND "
                              "m.stopped = 0 AND m.last_notice <= ?1 AND a.pager IS NULL LIMIT ?2");
    QList<NoticeDue> notices;
    // The limit is inclusive: at 13600 with an interval of 3600, an address last notified at 10000
    // is due.
    due.bind(1, nowSecs - intervalSecs).bind(2, qint64(limit));
    while (due.next())
        notices.append(NoticeDue{due.textAt(0), due.textAt(1), int(due.intAt(2))});
    // An error in the middle of the reading ends the loop just as the last row does. Without this
    // check a partial list would pass for the whole.
    if (due.failed()) return rollBack(std::optional<QList<NoticeDue>>());
    // The updates start only after the reading is over, so the query does not walk over rows that
    // change under it. One failed update undoes them all, and every address stays pending for a
    // later call.
    for (const NoticeDue& notice : notices) {
        SqliteStatement taken(m_db, "UPDATE mail_addresses SET last_notice = ?2, pending = 0, "
                                    "pending_sender = NULL WHERE address = ?1");
        if (!taken.bind(1, notice.address).bind(2, nowSecs).run())
            return rollBack(std::optional<QList<NoticeDue>>());
    }
    if (!m_db.exec("COMMIT")) return rollBack(std::optional<QList<NoticeDue>>());
    return notices;
}

// Drops the held back messages but leaves last_notice, so the next message is still measured
// against the last notice sent.
void SqliteTables::noticesSeen(const QString& address)
{
    SqliteStatement q(m_db, "UPDATE mail_addresses SET pending = 0, pending_sender = NULL "
                            "WHERE address = ?1 AND pending > 0");
    if (!q.bind(1, address).run()) fail();
}
