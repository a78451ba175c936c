/*
 * Keeps accounts, messages, pager addresses and key bindings in one SQLite file, which open() must
 * have set up before the other calls. Values are bound to prepared statements, not pasted into the
 * SQL. Many calls report a database error in their result, as an empty optional, false, -1 or a
 * failed state, after fail() has copied its text to m_error. Messages belong to their account, so
 * removing it takes them along, and a trigger frees its key.
 */
#include "MailStore.h"

#include "PrivateFiles.h"
#include "SqliteStatement.h"

#include <QDir>
#include <QStandardPaths>

namespace {

constexpr qint64 SecsPerDay = 24 * 60 * 60;

// Everything here may run again on an existing file, as open() does each time. AUTOINCREMENT keeps
// the id of a deleted message from being given to a later one, so an id a client still remembers
// cannot come to mean another message. The index serves both the count per mailbox and the
// newest-first listing. key_bindings has no foreign key to accounts, which is why a trigger cleans
// it up.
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
)";

} // namespace

QString MailStore::defaultDataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kestra-server");
}

bool MailStore::open(const QString& dataDir)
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
        !m_db.exec(Schema))
        return fail();
    return true;
}

// Copies the error at once, before another statement can replace it, and returns false so that a
// bool method can end in "|| fail()".
bool MailStore::fail()
{
    m_error = m_db.lastError();
    return false;
}

std::optional<bool> MailStore::hasAccount(const QString& address)
{
    SqliteStatement q(m_db, "SELECT 1 FROM accounts WHERE address = ?1");
    const bool found = q.bind(1, address).next();
    // next() gives false both for no row and for an error; failed() tells them apart.
    if (q.failed()) {
        fail();
        return std::nullopt;
    }
    return found;
}

bool MailStore::addAccount(const QString& address, qint64 nowSecs)
{
    // An address that is already there counts as success and keeps its creation time and pager.
    SqliteStatement q(m_db, "INSERT OR IGNORE INTO accounts(address, created) VALUES (?1, ?2)");
    return q.bind(1, address).bind(2, nowSecs).run() || fail();
}

std::optional<bool> MailStore::removeAccount(const QString& address)
{
    const auto exists = hasAccount(address);
    // Hands on the answer of the check: nothing after an error, false for an unknown address.
    if (!exists || !*exists) return exists;
    SqliteStatement q(m_db, "DELETE FROM accounts WHERE address = ?1");
    if (!q.bind(1, address).run()) {
        fail();
        return std::nullopt;
    }
    return true;
}

std::optional<QStringList> MailStore::listAccounts()
{
    QStringList out;
    SqliteStatement q(m_db, "SELECT address FROM accounts ORDER BY address");
    while (q.next())
        out << q.textAt(0);
    // An error also ends the loop, so the rows read up to then are dropped rather than passed off
    // as the whole list.
    if (q.failed()) {
        fail();
        return std::nullopt;
    }
    return out;
}

RecipientCheck MailStore::checkRecipient(const QString& address, int mailboxLimit)
{
    const auto exists = hasAccount(address);
    if (!exists) return RecipientCheck::Failed;
    if (!*exists) return RecipientCheck::Unknown;
    SqliteStatement q(m_db, "SELECT count(*) FROM messages WHERE recipient = ?1");
    // count(*) gives a row even for an empty mailbox, so a missing row means an error.
    if (!q.bind(1, address).next()) {
        fail();
        return RecipientCheck::Failed;
    }
    // The limit itself is already full: with a limit of 100, a mailbox of 99 accepts one more and
    // one of 100 does not.
    return q.intAt(0) >= mailboxLimit ? RecipientCheck::MailboxFull : RecipientCheck::Accepted;
}

std::optional<qint64> MailStore::storeMessage(const QString& recipient, const QString& sender,
                                              const QByteArray& body, qint64 nowSecs)
{
    // One statement is its own transaction: the row is there in full or not at all.
    SqliteStatement q(m_db, "INSERT INTO messages(recipient, sender, received, size, body) "
                            "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
    q.bind(1, recipient).bind(2, sender).bind(3, nowSecs).bind(4, qint64(body.size()));
    q.bindBlob(5, body);
    if (!q.next()) {
        fail();
        return std::nullopt;
    }
    // RETURNING hands out the id while the statement is still open, and its transaction commits
    // only when the statement ends. So the id is read first, and an error from run() still means
    // the message was not stored.
    const qint64 id = q.intAt(0);
    if (!q.run()) {
        fail();
        return std::nullopt;
    }
    return id;
}

std::optional<QList<MessageInfo>> MailStore::listMessages(const QString& recipient, int limit)
{
    QList<MessageInfo> out;
    // Newest first, so the limit cuts off the oldest. The size comes from its own column, so no
    // body is loaded for a listing.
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

int MailStore::messageCount(const QString& recipient)
{
    SqliteStatement q(m_db, "SELECT count(*) FROM messages WHERE recipient = ?1");
    // An error gives 0 as well; checkRecipient() is the call that keeps the two apart.
    return q.bind(1, recipient).next() ? int(q.intAt(0)) : 0;
}

std::optional<qint64> MailStore::messageSize(const QString& recipient, qint64 id)
{
    // With the recipient in the condition, a message in another mailbox looks the same as one that
    // does not exist.
    SqliteStatement q(m_db, "SELECT size FROM messages WHERE id = ?1 AND recipient = ?2");
    if (!q.bind(1, id).bind(2, recipient).next()) return std::nullopt;
    return q.intAt(0);
}

std::optional<QByteArray> MailStore::messageBody(const QString& recipient, qint64 id)
{
    SqliteStatement q(m_db, "SELECT body FROM messages WHERE id = ?1 AND recipient = ?2");
    if (!q.bind(1, id).bind(2, recipient).next()) return std::nullopt;
    return q.blobAt(0);
}

std::optional<QByteArray> MailStore::readBody(const QString& recipient, qint64 id, qint64 offset,
                                              qint64 length)
{
    // The message must still be the recipient's; the body is then read in
    // place, a piece at a time (the message number is the row id).
    if (!messageSize(recipient, id)) return std::nullopt;
    return m_db.readBlob("messages", "body", id, offset, length);
}

void MailStore::markRetrieved(qint64 id, qint64 nowSecs)
{
    // Only the first retrieval is recorded. Retention counts from it, so fetching a message again
    // does not prolong its stay.
    SqliteStatement q(m_db,
                      "UPDATE messages SET retrieved = ?2 WHERE id = ?1 AND retrieved IS NULL");
    q.bind(1, id).bind(2, nowSecs).run();
}

std::optional<qint64> MailStore::retrievedAt(qint64 id)
{
    SqliteStatement q(m_db, "SELECT retrieved FROM messages WHERE id = ?1");
    // Nothing comes back for an unknown id as well as for a message not yet retrieved.
    if (!q.bind(1, id).next() || q.isNullAt(0)) return std::nullopt;
    return q.intAt(0);
}

void MailStore::setPager(const QString& address, const QString& ipv4)
{
    SqliteStatement q(m_db, "UPDATE accounts SET pager = ?2 WHERE address = ?1");
    q.bind(1, address).bind(2, ipv4).run();
}

void MailStore::clearPager(const QString& address)
{
    SqliteStatement q(m_db, "UPDATE accounts SET pager = NULL WHERE address = ?1");
    q.bind(1, address).run();
}

void MailStore::clearPagerAt(const QString& address, const QString& ipv4)
{
    // Clears the pager only while it is still the one given, so one set in the meantime stays.
    SqliteStatement q(m_db, "UPDATE accounts SET pager = NULL WHERE address = ?1 AND pager = ?2");
    q.bind(1, address).bind(2, ipv4).run();
}

PagerLookup MailStore::lookUpPager(const QString& address)
{
    SqliteStatement q(m_db, "SELECT pager FROM accounts WHERE address = ?1");
    PagerLookup found;
    // An unknown account and one without a pager both leave the address unset; an error shows in
    // the failed field.
    if (q.bind(1, address).next() && !q.isNullAt(0)) found.address = q.textAt(0);
    found.failed = q.failed();
    return found;
}

int MailStore::purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch)
{
    // Unretrieved messages age from their arrival, retrieved ones from their first retrieval. The
    // inner SELECT carries the LIMIT because SQLite accepts one on DELETE itself only when built
    // with that option.
    SqliteStatement q(m_db, "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE "
                            "(retrieved IS NULL AND received < ?1) OR "
                            "(retrieved IS NOT NULL AND retrieved < ?2) LIMIT ?3)");
    // With keepDays at 30 the cutoff lies 2592000 seconds back: a message received exactly then
    // stays, one a second older goes. SecsPerDay is 64 bits wide, so the product is too.
    q.bind(1, nowSecs - keepDays * SecsPerDay).bind(2, nowSecs - keepRetrievedDays * SecsPerDay);
    q.bind(3, qint64(batch));
    if (!q.run()) {
        fail();
        return -1;
    }
    return m_db.changes();
}

int MailStore::purge(qint64 nowSecs, int keepDays, int keepRetrievedDays)
{
    constexpr int Batch = 500;
    int total = 0;
    // Runs until a batch comes back short. 500 due messages take two rounds, 500 and 0. A failure
    // gives -1, which also ends the loop, and the total keeps what earlier batches removed.
    for (int gone = Batch; gone == Batch;) {
        gone = purgeBatch(nowSecs, keepDays, keepRetrievedDays, Batch);
        total += qMax(gone, 0);
    }
    return total;
}

KeyOwner MailStore::keyOwner(const QString& address)
{
    SqliteStatement q(m_db, "SELECT key FROM key_bindings WHERE address = ?1");
    KeyOwner owner;
    if (q.bind(1, address).next()) owner.key = q.textAt(0);
    if (q.failed()) {
        fail();
        // An error must not look like an address that has no key yet.
        owner = KeyOwner{true, std::nullopt};
    }
    return owner;
}

KeyOwner MailStore::claimKey(const QString& address, const QString& key)
{
    // One statement: two first logins at once cannot both own the address.
    SqliteStatement q(m_db, "INSERT OR IGNORE INTO key_bindings(address, key) VALUES (?1, ?2)");
    if (!q.bind(1, address).bind(2, key).run()) {
        fail();
        return KeyOwner{true, std::nullopt};
    }
    // The insert does nothing when the address already has a key. Reading the row back gives the
    // key that holds it, which is the caller's only if it won the claim or had it before.
    return keyOwner(address);
}

bool MailStore::bindKey(const QString& address, const QString& key)
{
    // Replaces a key already bound, where claimKey() would leave it.
    SqliteStatement q(m_db, "INSERT OR REPLACE INTO key_bindings(address, key) VALUES (?1, ?2)");
    return q.bind(1, address).bind(2, key).run() || fail();
}

std::optional<bool> MailStore::freeKey(const QString& address)
{
    SqliteStatement q(m_db, "DELETE FROM key_bindings WHERE address = ?1");
    if (!q.bind(1, address).run()) {
        fail();
        return std::nullopt;
    }
    // True when a key was removed, false when the address had none.
    return m_db.changes() > 0;
}
