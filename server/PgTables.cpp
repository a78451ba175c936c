#include "PgTables.h"

#include "PgSchema.h"
#include "ServerLog.h"

#include <algorithm>
#include <thread>

namespace {

constexpr qint64 SecsPerDay = 24 * 60 * 60;
// Held by the server whose retention batch claims the group's run.
constexpr qint64 RetentionLockKey = 0x4b65737472610002;

const char* const PurgeBatchSql =
    "DELETE FROM messages WHERE id IN (SELECT id FROM messages WHERE "
    "(retrieved IS NULL AND received < $1) OR (retrieved IS NOT NULL AND retrieved < $2) "
    "LIMIT $3)";

} // namespace

bool PgTables::open(const QString& url)
{
    return m_db.open(url) && PgSchema::upgrade(m_db);
}

void PgTables::prepareCall()
{
    if (!m_db.checkAlive()) reconnectWithBackOff();
}

bool PgTables::reconnectedAfterBreak()
{
    return m_db.isBroken() && reconnectWithBackOff();
}

bool PgTables::reconnectWithBackOff()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    if (now < m_nextAttempt) return false;
    if (m_db.reconnect()) {
        m_backOff = milliseconds(0);
        return true;
    }
    // 100 ms, doubling to 2 s: a new primary is found within moments of
    // its promotion, and a database that is gone costs no more than an
    // attempt every 2 s per thread.
    m_backOff = std::clamp(m_backOff * 2, milliseconds(100), milliseconds(2000));
    m_nextAttempt = now + m_backOff;
    return false;
}

std::optional<StoredMessage> PgTables::settleLostCommit(const QString& uploadId)
{
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(SettleWithinMs);
    while (steady_clock::now() < deadline) {
        if (m_db.isBroken() && !reconnectWithBackOff()) {
            std::this_thread::sleep_for(std::min(m_nextAttempt, deadline) - steady_clock::now());
            continue;
        }
        // Read on the primary (connections ask for one): a commit that
        // reached it, or the standby promoted in its place, is there now;
        // one that did not is not, and a rewound old primary drops it.
        const PgResult q = m_db.exec("SELECT m.id, a.pager FROM messages m "
                                     "LEFT JOIN accounts a ON a.address = m.recipient "
                                     "WHERE m.upload_id = $1::uuid",
                                     {uploadId});
        if (!q.ok()) {
            // Broken again: the loop reconnects; another failure: a moment.
            if (!m_db.isBroken()) std::this_thread::sleep_for(milliseconds(200));
            continue;
        }
        qCInfo(lcServer).noquote()
            << QStringLiteral("the database link died during the commit of upload %1: %2")
                   .arg(uploadId, q.rows() ? "it is stored" : "it is not stored");
        if (q.rows() == 0) return std::nullopt;
        StoredMessage stored{q.number(0, 0), std::nullopt};
        if (!q.isNull(0, 1)) stored.recipientPager = q.text(0, 1);
        return stored;
    }
    m_db.setError(QStringLiteral("whether upload %1 was stored is unknown: no database link "
                                 "came back within %2 s")
                      .arg(uploadId)
                      .arg(SettleWithinMs / 1000));
    return std::nullopt;
}

LoginResult PgTables::logIn(const QString& address, bool createAccount, int listLimit,
                            qint64 nowSecs, const NewAccountLimit& newAccounts)
{
    LoginResult r;
    // Admission and forgetting the pager are one statement: the account
    // row answers whether there is one.
    const PgResult admitted =
        m_db.exec("UPDATE accounts SET pager = NULL WHERE address = $1 RETURNING 1", {address});
    if (!admitted.ok()) return r; // Failed
    if (admitted.rows() == 0) {
        r.status = createAccount ? this->createAccount(address, nowSecs, newAccounts)
                                 : LoginResult::Status::NotAdmitted;
        if (r.status != LoginResult::Status::Admitted) return r;
    }
    const auto list = listMessages(address, listLimit);
    if (!list) {
        r.status = LoginResult::Status::Failed;
        return r;
    }
    r.status = LoginResult::Status::Admitted;
    r.messages = *list;
    return r;
}

LoginResult::Status PgTables::createAccount(const QString& address, qint64 nowSecs,
                                            const NewAccountLimit& limit)
{
    using Status = LoginResult::Status;
    if (!m_db.run("BEGIN")) return Status::Failed;
    const auto end = [this](Status status) {
        if (status != Status::Admitted || !m_db.run("COMMIT")) {
            m_db.run("ROLLBACK");
            if (status == Status::Admitted) return Status::Failed;
        }
        return status;
    };
    if (limit.perHour > 0) {
        // The peer's row is locked by the upsert until the commit: servers
        // making accounts for one peer at once count one after another.
        if (!m_db.run("DELETE FROM account_creations WHERE window_start <= $1",
                      {nowSecs - 60 * 60}))
            return end(Status::Failed);
        const PgResult counted = m_db.exec(
            "INSERT INTO account_creations AS c (peer, window_start, count) VALUES ($1, $2, 1) "
            "ON CONFLICT (peer) DO UPDATE SET count = c.count + 1 WHERE c.count < $3 "
            "RETURNING c.count",
            {limit.peer, nowSecs, limit.perHour});
        if (!counted.ok()) return end(Status::Failed);
        if (counted.rows() == 0) return end(Status::TooManyNewAccounts);
    }
    // Made meanwhile by another login: admitted all the same.
    if (!m_db.run("INSERT INTO accounts(address, created) VALUES ($1, $2) "
                  "ON CONFLICT (address) DO UPDATE SET pager = NULL",
                  {address, nowSecs}))
        return end(Status::Failed);
    return end(Status::Admitted);
}

std::optional<bool> PgTables::hasAccount(const QString& address)
{
    const PgResult q = m_db.exec("SELECT 1 FROM accounts WHERE address = $1", {address});
    if (!q.ok()) return std::nullopt;
    return q.rows() > 0;
}

bool PgTables::addAccount(const QString& address, qint64 nowSecs)
{
    return m_db.run("INSERT INTO accounts(address, created) VALUES ($1, $2) "
                    "ON CONFLICT (address) DO NOTHING",
                    {address, nowSecs});
}

std::optional<bool> PgTables::removeAccount(const QString& address)
{
    // One statement: a removed account leaves no key behind that would claim
    // its address again if it is ever added anew.
    // The address is no longer confirmed by its mailbox either.
    const PgResult q = m_db.exec("WITH freed AS (DELETE FROM key_bindings WHERE address = $1), "
                                 "unmailed AS (DELETE FROM mail_addresses WHERE address = $1) "
                                 "DELETE FROM accounts WHERE address = $1",
                                 {address});
    if (!q.ok()) return std::nullopt;
    return q.affected() > 0;
}

std::optional<QStringList> PgTables::listAccounts()
{
    // Byte order, as SQLite sorts, whatever the database's collation.
    const PgResult q = m_db.exec("SELECT address FROM accounts ORDER BY address COLLATE \"C\"");
    if (!q.ok()) return std::nullopt;
    QStringList out;
    for (int row = 0; row < q.rows(); ++row)
        out << q.text(row, 0);
    return out;
}

std::optional<SendCounts> PgTables::sendCounts(const QString& recipient, const QString& sender,
                                               qint64 nowSecs, bool& failed)
{
    const PgResult q =
        m_db.exec("SELECT (SELECT count(*) FROM messages WHERE recipient = $1), "
                  "(SELECT coalesce(sum(size), 0) FROM messages WHERE recipient = $1), "
                  "(SELECT count(*) FROM messages WHERE recipient = $1 AND sender = $2), "
                  "(SELECT count(*) FROM messages WHERE sender = $2 AND received > $3) "
                  "FROM accounts WHERE address = $1",
                  {recipient, sender, nowSecs - 60});
    failed = !q.ok();
    if (failed || q.rows() == 0) return std::nullopt;
    return SendCounts{q.number(0, 0), q.number(0, 1), q.number(0, 2), q.number(0, 3)};
}

std::optional<StoredMessage> PgTables::storeMessage(const QString& recipient, const QString& sender,
                                                    const QByteArray& body, qint64 nowSecs,
                                                    const SendLimits& limits,
                                                    const QString& uploadId)
{
    // The link dying anywhere in the transaction (the database's machine
    // went, its postmaster was killed) leaves the commit made or not, and
    // only the database can tell, once it is back.
    const auto abandon = [this, &uploadId](std::optional<StoredMessage> answer) {
        if (!answer && m_db.isBroken() && !uploadId.isEmpty()) return settleLostCommit(uploadId);
        m_db.run("ROLLBACK");
        return answer;
    };
    if (!m_db.run("BEGIN")) return abandon(std::nullopt);
    // The recipient's and the sender's account rows, locked in one order
    // (no two sends wait for each other) until the commit: a send to the
    // same mailbox or from the same sender, on any server, counts after
    // this one is in.
    if (!m_db.run("SELECT 1 FROM accounts WHERE address IN ($1, $2) ORDER BY address FOR UPDATE",
                  {recipient, sender}))
        return abandon(std::nullopt);
    bool failed = false;
    const auto counts = sendCounts(recipient, sender, nowSecs, failed);
    if (!counts) return abandon(std::nullopt);
    if (const RecipientCheck judged = counts->judge(limits, body.size());
        judged != RecipientCheck::Accepted)
        return abandon(StoredMessage::refusedFor(judged));
    const PgResult q =
        m_db.exec("INSERT INTO messages(recipient, sender, received, size, body, upload_id) "
                  "VALUES ($1, $2, $3, $4, $5, $6::uuid) "
                  "RETURNING id, (SELECT pager FROM accounts WHERE address = $1)",
                  {recipient, sender, nowSecs, qint64(body.size()), PgParam::bytes(body),
                   uploadId.isEmpty() ? PgParam::null() : PgParam(uploadId)});
    if (!q.ok() || q.rows() != 1) return abandon(std::nullopt);
    StoredMessage stored{q.number(0, 0), std::nullopt};
    if (!q.isNull(0, 1)) stored.recipientPager = q.text(0, 1);
    // Committed in full (synchronous commit) once this answers.
    if (!m_db.run("COMMIT")) return abandon(std::nullopt);
    return stored;
}

std::optional<qint64> PgTables::clearMailbox(const QString& address)
{
    const PgResult q = m_db.exec("DELETE FROM messages WHERE recipient = $1", {address});
    if (!q.ok()) return std::nullopt;
    return q.affected();
}

std::optional<QList<MessageInfo>> PgTables::listMessages(const QString& recipient, int limit)
{
    const PgResult q = m_db.exec("SELECT id, sender, received, size FROM messages "
                                 "WHERE recipient = $1 ORDER BY id DESC LIMIT $2",
                                 {recipient, limit});
    if (!q.ok()) return std::nullopt;
    QList<MessageInfo> out;
    for (int row = 0; row < q.rows(); ++row)
        out.append({q.number(row, 0), q.text(row, 1), q.number(row, 2), q.number(row, 3)});
    return out;
}

std::optional<qint64> PgTables::messageSize(const QString& recipient, qint64 id)
{
    const PgResult q =
        m_db.exec("SELECT size FROM messages WHERE id = $1 AND recipient = $2", {id, recipient});
    if (!q.ok() || q.rows() == 0) return std::nullopt;
    return q.number(0, 0);
}

std::optional<QByteArray> PgTables::readBody(const QString& recipient, qint64 id, qint64 offset,
                                             qint64 length)
{
    if (offset < 0 || length < 0) return std::nullopt;
    // The body is stored plain, so the server reads only the piece asked for.
    const PgResult q =
        m_db.exec("SELECT substring(body FROM $3::integer + 1 FOR $4::integer) FROM messages "
                  "WHERE id = $1 AND recipient = $2 AND $3::bigint + $4::bigint <= size",
                  {id, recipient, offset, length}, true);
    if (!q.ok() || q.rows() == 0) return std::nullopt;
    return q.bytes(0, 0);
}

void PgTables::markRetrieved(qint64 id, qint64 nowSecs)
{
    m_db.run("UPDATE messages SET retrieved = $2 WHERE id = $1 AND retrieved IS NULL",
             {id, nowSecs});
}

std::optional<qint64> PgTables::retrievedAt(qint64 id)
{
    const PgResult q = m_db.exec("SELECT retrieved FROM messages WHERE id = $1", {id});
    if (!q.ok() || q.rows() == 0 || q.isNull(0, 0)) return std::nullopt;
    return q.number(0, 0);
}

void PgTables::setPager(const QString& address, const QString& ipv4)
{
    m_db.run("UPDATE accounts SET pager = $2 WHERE address = $1", {address, ipv4});
}

void PgTables::clearPager(const QString& address, const std::optional<QString>& onlyIfAt)
{
    if (!onlyIfAt)
        m_db.run("UPDATE accounts SET pager = NULL WHERE address = $1", {address});
    else
        m_db.run("UPDATE accounts SET pager = NULL WHERE address = $1 AND pager = $2",
                 {address, *onlyIfAt});
}

PagerLookup PgTables::pagerOf(const QString& address)
{
    const PgResult q = m_db.exec("SELECT pager FROM accounts WHERE address = $1", {address});
    PagerLookup found;
    found.failed = !q.ok();
    if (q.rows() > 0 && !q.isNull(0, 0)) found.address = q.text(0, 0);
    return found;
}

int PgTables::purgeBatch(qint64 nowSecs, int keepDays, int keepRetrievedDays, int batch,
                         std::optional<qint64> claimEverySecs)
{
    const qint64 unretrievedBefore = nowSecs - keepDays * SecsPerDay;
    const qint64 retrievedBefore = nowSecs - keepRetrievedDays * SecsPerDay;
    if (!claimEverySecs) {
        const PgResult q =
            m_db.exec(PurgeBatchSql, {unretrievedBefore, retrievedBefore, qint64(batch)});
        return q.ok() ? q.affected() : -1;
    }
    if (!m_db.run("BEGIN")) return -1;
    auto end = [this](int result) {
        m_db.run(result < 0 ? "ROLLBACK" : "COMMIT");
        return result;
    };
    // Another server purging right now: this one does not wait for it.
    const PgResult locked = m_db.exec("SELECT pg_try_advisory_xact_lock($1)", {RetentionLockKey});
    if (!locked.ok()) return end(-1);
    if (locked.text(0, 0) != QLatin1String("t")) return end(0);
    const PgResult claimed = m_db.exec(
        "UPDATE retention_runs SET last_run = $1 WHERE id = 1 AND last_run <= $2 RETURNING 1",
        {nowSecs, nowSecs - *claimEverySecs});
    if (!claimed.ok()) return end(-1);
    if (claimed.rows() == 0) return end(0); // the group's run is done already
    const PgResult q =
        m_db.exec(PurgeBatchSql, {unretrievedBefore, retrievedBefore, qint64(batch)});
    if (!q.ok()) return end(-1);
    const int removed = q.affected();
    return m_db.run("COMMIT") ? removed : (m_db.run("ROLLBACK"), -1);
}

std::optional<bool> PgTables::isEmpty()
{
    const PgResult q = m_db.exec("SELECT NOT EXISTS (SELECT 1 FROM accounts) AND "
                                 "NOT EXISTS (SELECT 1 FROM messages) AND "
                                 "NOT EXISTS (SELECT 1 FROM key_bindings)");
    if (!q.ok()) return std::nullopt;
    return q.text(0, 0) == QLatin1String("t");
}

KeyOwner PgTables::keyOwner(const QString& address)
{
    const PgResult q = m_db.exec("SELECT key FROM key_bindings WHERE address = $1", {address});
    if (!q.ok()) return KeyOwner{true, std::nullopt};
    KeyOwner owner;
    if (q.rows() > 0) owner.key = q.text(0, 0);
    return owner;
}

KeyOwner PgTables::claimKey(const QString& address, const QString& key)
{
    // The insert takes the address only while nobody owns it, whichever
    // server on the database asks first; the read then tells who won.
    if (!m_db.run("INSERT INTO key_bindings(address, key) VALUES ($1, $2) "
                  "ON CONFLICT (address) DO NOTHING",
                  {address, key}))
        return KeyOwner{true, std::nullopt};
    return keyOwner(address);
}

bool PgTables::bindKey(const QString& address, const QString& key)
{
    return m_db.run("INSERT INTO key_bindings(address, key) VALUES ($1, $2) "
                    "ON CONFLICT (address) DO UPDATE SET key = excluded.key",
                    {address, key});
}

std::optional<bool> PgTables::freeKey(const QString& address)
{
    const PgResult q = m_db.exec("DELETE FROM key_bindings WHERE address = $1", {address});
    if (!q.ok()) return std::nullopt;
    return q.affected() > 0;
}

bool PgTables::publishRecord(const QString& address, const QString& key, const QByteArray& record,
                             const QByteArray& certificate)
{
    return m_db.run("INSERT INTO sealing_records(address, key, record, certificate) "
                    "VALUES ($1, $2, $3, $4) ON CONFLICT (address) DO UPDATE SET "
                    "key = excluded.key, record = excluded.record, "
                    "certificate = excluded.certificate",
                    {address, key, PgParam::bytes(record), PgParam::bytes(certificate)});
}

SealingRecordEntry PgTables::sealingRecord(const QString& address)
{
    const PgResult q = m_db.exec("SELECT r.record, r.certificate FROM sealing_records r "
                                 "JOIN key_bindings k ON k.address = r.address AND k.key = r.key "
                                 "WHERE r.address = $1",
                                 {address}, true);
    if (!q.ok()) return SealingRecordEntry{true, std::nullopt, {}};
    SealingRecordEntry entry;
    if (q.rows() > 0) {
        entry.record = q.bytes(0, 0);
        entry.certificate = q.bytes(0, 1);
    }
    return entry;
}
