#include "SqliteTables.h"

#include "PrivateFiles.h"
#include "SqliteStatement.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// The 64-bit type matters: multiplied as int, a retention of 24856 days would already overflow.
constexpr qint64 SecsPerDay = 24 * 60 * 60;

const char* const Schema = R"(
CREATE TABLE IF NOT EXISTS accounts (
    address TEXT PRIMARY KEY NOT NULL,
    created INTEGER NOT NULL,
    pager TEXT
);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    recipient TEXT NOT NULL REFERENCES accounts(address) ON DELETE CASCADE,
    sender TEXT NOT NULL,
    received INTEGER NOT NULL,
    size INTEGER NOT NULL,
    body BLOB NOT NULL,
    retrieved INTEGER
);
CREATE INDEX IF NOT EXISTS messages_by_recipient ON messages(recipient, id);
-- A sender's sends of the last minute, for its rate.
CREATE INDEX IF NOT EXISTS messages_by_sender ON messages(sender, received);
-- Accounts each peer address made in the hour that began at window_start.
CREATE TABLE IF NOT EXISTS account_creations (
    peer TEXT PRIMARY KEY NOT NULL,
    window_start INTEGER NOT NULL,
    count INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS key_bindings (
    address TEXT PRIMARY KEY NOT NULL,
    key TEXT NOT NULL
);
-- A removed account leaves no key behind that would claim its address
-- again if it is ever added anew.
CREATE TRIGGER IF NOT EXISTS accounts_free_key AFTER DELETE ON accounts
BEGIN
    DELETE FROM key_bindings WHERE address = old.address;
END;
-- Sealed voice mail: each user's record, with the key that published it and
-- that key's certificate. It counts only while that key owns the address.
CREATE TABLE IF NOT EXISTS sealing_records (
    address TEXT PRIMARY KEY NOT NULL,
    key TEXT NOT NULL,
    record BLOB NOT NULL,
    certificate BLOB NOT NULL
);
CREATE TRIGGER IF NOT EXISTS accounts_drop_record AFTER DELETE ON accounts
BEGIN
    DELETE FROM sealing_records WHERE address = old.address;
END;
)";

} // namespace

QString SqliteTables::defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kestra-server");
}

// The order counts. The page size has to be set before WAL mode, which fixes it. SQLite leaves
// foreign keys off by default on each new connection, and without them removing an account would
// leave its messages behind. A failing PrivateFiles step gets m_error directly, so it bypasses
// fail(), which would overwrite the text.
bool SqliteTables::open(const QString& dataDir)
{
    // Voice mail is private: the folder and the store's files (its log and
    // shared-memory files take the store file's mode) are for the owner alone.
    const QString file = QDir(dataDir).filePath(QString::fromLatin1(FileName));
    if (!PrivateFiles::ownerOnlyFolder(dataDir, &m_error) ||
        !PrivateFiles::ownerOnlyFile(file, &m_error) ||
        !PrivateFiles::ownerOnlyFiles({file + "-wal", file + "-shm"}, &m_error))
        return false;
    if (!m_db.open(file)) return fail();
    // FULL: an acknowledged message must survive a power cut, not only a crash.
    // Large pages for a store of voice bodies: a 2.6 MB message is 40 page
    // writes to the log instead of 650. Takes effect only on a new file.
    if (!m_db.exec("PRAGMA page_size=65536;") || !m_db.exec("PRAGMA journal_mode=WAL;") ||
        !m_db.exec("PRAGMA synchronous=FULL;") || !m_db.exec("PRAGMA foreign_keys=ON;") ||
        !m_db.exec(Schema) || !openMailTables())
        return fail();
    return true;
}

// Has to run before another statement replaces SQLite's message. It returns false so that callers
// can write run() || fail().
bool SqliteTables::fail()
{
    m_error = m_db.lastError();
    return false;
}

LoginResult SqliteTables::logIn(const QString& address, bool createAccount, int listLimit,
                                qint64 nowSecs, const NewAccountLimit& newAccounts)
{
    LoginResult r;
    auto exists = hasAccount(address);
    if (!exists) return r; // Failed
    if (!*exists && createAccount) {
        // The count and the account go in together, or neither does.
        if (!m_db.exec("BEGIN IMMEDIATE")) {
            fail();
            return r;
        }
        bool failed = false;
        const bool allowed = countNewAccount(newAccounts, nowSecs, failed);
        // The chain stops at the first step that fails, and the rollback then takes back the count
        // as well. Only a refusal by the limit, not a database error, becomes TooManyNewAccounts.
        if (!allowed || failed || !addAccount(address, nowSecs) || !m_db.exec("COMMIT")) {
            m_db.exec("ROLLBACK");
            if (!allowed && !failed) r.status = LoginResult::Status::TooManyNewAccounts;
            return r;
        }
        exists = true;
    }
    if (!*exists) {
        r.status = LoginResult::Status::NotAdmitted;
        return r;
    }
    clearPager(address, std::nullopt);
    const auto list = listMessages(address, listLimit);
    if (!list) return r;
    r.status = LoginResult::Status::Admitted;
    r.messages = *list;
    return r;
}

// Runs inside the transaction of logIn(). False has two meanings: with failed set, a database
// error; without it, the peer has used up its hour. A limit of zero or less switches counting off.
bool SqliteTables::countNewAccount(const NewAccountLimit& limit, qint64 nowSecs, bool& failed)
{
    if (limit.perHour <= 0) return true;
    // The hour is fixed from the peer's first account, not sliding. With window_start 1000 the row
    // stays at 4599 (1000 <= 999 is false) and goes at 4600, after which counting begins at 1
    // again.
    const qint64 hourAgo = nowSecs - 60 * 60;
    SqliteStatement stale(m_db, "DELETE FROM account_creations WHERE window_start <= ?1");
    if (!stale.bind(1, hourAgo).run()) {
        failed = true;
        return fail();
    }
    // A row for the peer's hour, or one more in it while under the limit.
    SqliteStatement q(m_db, "INSERT INTO account_creations(peer, window_start, count) "
                            "VALUES (?1, ?2, 1) ON CONFLICT(peer) DO UPDATE SET count = count + 1 "
                            "WHERE count < ?3 RETURNING count");
    // With a limit of 3 the count returned is 1, 2, then 3. At the fourth try 3 < 3 is false,
    // nothing is updated and no row comes back, so next() is false without a failure.
    q.bind(1, limit.peer).bind(2, nowSecs).bind(3, qint64(limit.perHour));
    const bool counted = q.next();
    if (q.failed() || (counted && !q.run())) {
        failed = true;
        return fail();
    }
    return counted;
}

std::optional<bool> SqliteTables::hasAccount(const QString& address)
{
    SqliteStatement q(m_db, "SELECT 1 FROM accounts WHERE address = ?1");
    const bool found = q.bind(1, address).next();
    if (q.failed()) {
        fail();
        return std::nullopt;
    }
    return found;
}

// An address already present keeps its creation time and pager and still gives true.
bool SqliteTables::addAccount(const QString& address, qint64 nowSecs)
{
    SqliteStatement q(m_db, "INSERT OR IGNORE INTO accounts(address, created) VALUES (?1, ?2)");
    return q.bind(1, address).bind(2, nowSecs).run() || fail();
}

// Looks first so that an unknown address gives false. The delete also takes the messages by
// cascade, and the key binding and sealing record by trigger.
std::optional<bool> SqliteTables::removeAccount(const QString& address)
{
    const auto exists = hasAccount(address);
    if (!exists || !*exists) return exists;
    SqliteStatement q(m_db, "DELETE FROM accounts WHERE address = ?1");
    if (!q.bind(1, address).run()) {
        fail();
        return std::nullopt;
    }
    return true;
}

std::optional<QStringList> SqliteTables::listAccounts()
{
    QStringList out;
    SqliteStatement q(m_db, "SELECT address FROM accounts ORDER BY address");
    while (q.next())
        out << q.textAt(0);
    // An error midway discards the addresses read so far: a partial list would look complete.
    if (q.failed()) {
        fail();
        return std::nullopt;
    }
    return out;
}

// Selecting from accounts makes an unknown recipient give no row instead of a row of zeros. failed
// is written only when there is no row, so the caller sets it to false first. The last count spans
// all recipients: with nowSecs 1000 it takes the sender's messages received after 940.
std::optional<SendCounts> SqliteTables::sendCounts(const QString& recipient, const QString& sender,
                                                   qint64 nowSecs, bool& failed)
{
    SqliteStatement q(m_db, "SELECT (SELECT count(*) FROM messages WHERE recipient = ?1), "
                            "(SELECT coalesce(sum(size), 0) FROM messages WHERE recipient = ?1), "
                            "(SELECT count(*) FROM messages WHERE recipient = ?1 AND sender = ?2), "
                            "(SELECT count(*) FROM messages WHERE sender = ?2 AND received > ?3) "
                            "FROM accounts WHERE address = ?1");
    q.bind(1, recipient).bind(2, sender).bind(3, nowSecs - 60);
    if (!q.next()) {
        failed = q.failed();
        if (failed) fail();
        return std::nullopt;
    }
    return SendCounts{q.intAt(0), q.intAt(1), q.intAt(2), q.intAt(3)};
}

// Answers nullopt for an unknown recipient or a database error, a refusal when a limit is hit, or
// the new id with the recipient's pager.
std::optional<StoredMessage> SqliteTables::storeMessage(const QString& recipient,
                                                        const QString& sender,
                                                        const QByteArray& body, qint64 nowSecs,
                                                        const SendLimits& limits, const QString&)
{
    // The count and the row in one write transaction: no other send comes
    // between them.
    if (!m_db.exec("BEGIN IMMEDIATE")) {
        fail();
        return std::nullopt;
    }
    // Also needed after a failed COMMIT, which can leave the transaction open and block the next
    // BEGIN.
    const auto abandon = [this](std::optional<StoredMessage> answer) {
        m_db.exec("ROLLBACK");
        return answer;
    };
    bool failed = false;
    const auto counts = sendCounts(recipient, sender, nowSecs, failed);
    if (!counts) return abandon(std::nullopt);
    if (const RecipientCheck judged = counts->judge(limits, body.size());
        judged != RecipientCheck::Accepted)
        return abandon(StoredMessage::refusedFor(judged));
    SqliteStatement q(m_db, "INSERT INTO messages(recipient, sender, received, size, body) "
                            "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
    q.bind(1, recipient).bind(2, sender).bind(3, nowSecs).bind(4, qint64(body.size()));
    q.bindBlob(5, body);
    const bool inserted = q.next();
    // Read now, because run() below steps off the row. That step is required: COMMIT fails while a
    // writing statement is unfinished.
    const qint64 id = inserted ? q.intAt(0) : 0;
    if (!inserted || !q.run() || !m_db.exec("COMMIT")) {
        // Saved before abandon(), whose ROLLBACK would replace SQLite's message.
        fail();
        return abandon(std::nullopt);
    }
    // Looked up after the commit: if this query fails, the message is stored all the same and only
    // the pager is missing.
    return StoredMessage{id, pagerOf(recipient).address};
}

std::optional<qint64> SqliteTables::clearMailbox(const QString& address)
{
    SqliteStatement q(m_db, "DELETE FROM messages WHERE recipient = ?1");
    if (!q.bind(1, address).run()) {
        fail();
        return std::nullopt;
    }
    return m_db.changes();
}

std::optional<QList<MessageInfo>> SqliteTables::listMessages(const QString& recipient, int limit)
{
    QList<MessageInfo> out;
    SqliteStatement q(m_db, "SELECT id, sender, received, size FROM messages "
                            "WHERE recipient = ?1 ORDER BY id DESC LIMIT ?2");
    q.bind(1, recipient).bind(2, qint64(limit));
    while (q.next())
        out.append({q.intAt(0), q.textAt(1), q.intAt(2), q.intAt(3)});
    if (q.failed()) {
        fail();
        return std::nullopt;
    }
    return out;
}

// The recipient is part of the lookup, so someone else's message looks the same as a missing one.
std::optional<qint64> SqliteTables::messageSize(const QString& recipient, qint64 id)
{
    SqliteStatement q(m_db, "SELECT size FROM messages WHERE id = ?1 AND recipient = ?2");
    if (!q.bind(1, id).bind(2, recipient).next()) return std::nullopt;
    return q.intAt(0);
}

std::optional<QByteArray> SqliteTables::readBody(const QString& recipient, qint64 id, qint64 offset,
                                                 qint64 length)
{
    // The message must still be the recipient's; the body is then read in
    // place, a piece at a time (the message number is the row id).
    if (!messageSize(recipient, id)) return std::nullopt;
    return m_db.readBlob("messages", "body", id, offset, length);
}

// Only the first retrieval is recorded; a later one would otherwise restart the retention period
// in purgeBatch().
void SqliteTables::markRetrieved(qint64 id, qint64 nowSecs)
{
    SqliteStatement q(m_db,
                      "UPDATE messages SET retrieved = ?2 WHERE id = ?1 AND retrieved IS NULL");
    q.bind(1, id).bind(2, nowSecs).run();
}

std::optional<qint64> SqliteTables::retrievedAt(qint64 id)
{
    SqliteStatement q(m_db, "SELECT retrieved FROM messages WHERE id = ?1");
    if (!q.bind(1, id).next() || q.isNullAt(0)) return std::nullopt;
    return q.intAt(0);
}

void SqliteTables::setPager(const QString& address, const QString& ipv4)
{
    SqliteStatement q(m_db, "UPDATE accounts SET pager = ?2 WHERE address = ?1");
    q.bind(1, address).bind(2, ipv4).run();
}

// The comparison sits in the UPDATE itself: with pager B stored, clearing for A changes nothing,
// even if B was set a moment ago.
void SqliteTables::clearPager(const QString& address, const std::optional<QString>& onlyIfAt)
{
    if (!onlyIfAt) {
        SqliteStatement q(m_db, "UPDATE accounts SET pager = NULL WHERE address = ?1");
        q.bind(1, address).run();
        return;
    }
    SqliteStatement q(m_db, "UPDATE accounts SET pager = NULL WHERE address = ?1 AND pager = ?2");
    q.bind(1, address).bind(2, *onlyIfAt).run();
}

PagerLookup SqliteTables::pagerOf(const QString& address)
{
    SqliteStatement q(m_db, "SELECT pager FROM accounts WHERE address = ?1");
    PagerLookup found;
    if (q.bind(1, address).next() && !q.isNullAt(0)) found.address = q.textAt(0);
    found.failed = q.failed();
    return found;
}

int SqliteTables::purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                             std::optional<qint64>)
{
    // Retrieved messages age from their retrieval, the others from their arrival. The LIMIT sits
    // in a subquery because SQLite accepts it directly on DELETE only in special builds. For a
    // positive batch, a smaller result means nothing more was due.
    SqliteStatement q(m_db, "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE "
                            "(retrieved IS NULL AND received < ?1) OR "
                            "(retrieved IS NOT NULL AND retrieved < ?2) LIMIT ?3)");
    // With nowSecs 10000000, keepDays 30 and keepRetrievedDays 7, the cutoffs are 7408000 and
    // 9395200.
    q.bind(1, nowSecs - keepDays * SecsPerDay).bind(2, nowSecs - keepRetrievedDays * SecsPerDay);
    q.bind(3, qint64(batch));
    if (!q.run()) {
        fail();
        return -1;
    }
    return m_db.changes();
}

KeyOwner SqliteTables::keyOwner(const QString& address)
{
    SqliteStatement q(m_db, "SELECT key FROM key_bindings WHERE address = ?1");
    KeyOwner owner;
    if (q.bind(1, address).next()) owner.key = q.textAt(0);
    if (q.failed()) {
        fail();
        owner = KeyOwner{true, std::nullopt};
    }
    return owner;
}

// If K1 is bound and K2 claims, the insert is ignored and K1 is read back. The claim succeeded
// only if the returned key is the caller's own.
KeyOwner SqliteTables::claimKey(const QString& address, const QString& key)
{
    // One statement: two first logins at once cannot both own the address.
    SqliteStatement q(m_db, "INSERT OR IGNORE INTO key_bindings(address, key) VALUES (?1, ?2)");
    if (!q.bind(1, address).bind(2, key).run()) {
        fail();
        return KeyOwner{true, std::nullopt};
    }
    return keyOwner(address);
}

// Unlike claimKey(), this replaces an existing owner. A sealing record published under the old key
// stays stored but is hidden by the join in sealingRecord().
bool SqliteTables::bindKey(const QString& address, const QString& key)
{
    SqliteStatement q(m_db, "INSERT OR REPLACE INTO key_bindings(address, key) VALUES (?1, ?2)");
    return q.bind(1, address).bind(2, key).run() || fail();
}

std::optional<bool> SqliteTables::freeKey(const QString& address)
{
    SqliteStatement q(m_db, "DELETE FROM key_bindings WHERE address = ?1");
    if (!q.bind(1, address).run()) {
        fail();
        return std::nullopt;
    }
    return m_db.changes() > 0;
}

// The key is not compared with the current owner here; sealingRecord() does that when reading. A
// new record replaces the address's earlier one.
bool SqliteTables::publishRecord(const QString& address, const QString& key,
                                 const QByteArray& record, const QByteArray& certificate)
{
    SqliteStatement q(m_db, "INSERT OR REPLACE INTO sealing_records(address, key, record, "
                            "certificate) VALUES (?1, ?2, ?3, ?4)");
    return q.bind(1, address).bind(2, key).bindBlob(3, record).bindBlob(4, certificate).run() ||
           fail();
}

// A record published under K1 is not found while K2 owns the address, and appears again if K1 is
// bound anew before another record replaces it. No match gives an entry without a record, which is
// not a failure.
SealingRecordEntry SqliteTables::sealingRecord(const QString& address)
{
    SqliteStatement q(m_db, "SELECT r.record, r.certificate FROM sealing_records r "
                            "JOIN key_bindings k ON k.address = r.address AND k.key = r.key "
                            "WHERE r.address = ?1");
    SealingRecordEntry entry;
    if (q.bind(1, address).next()) {
        entry.record = q.blobAt(0);
        entry.certificate = q.blobAt(1);
    }
    if (q.failed()) {
        fail();
        return SealingRecordEntry{true, std::nullopt, {}};
    }
    return entry;
}
