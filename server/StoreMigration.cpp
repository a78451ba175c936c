/*
 * Copies every row of a SQLite store into an empty PostgreSQL database, in one transaction that
 * either commits whole or leaves no rows behind. run() opens both sides, locks the main target
 * tables, checks that they are empty, then passes both connections and a shared Copied counter
 * through one copier per group of tables. The copiers read row by row and insert with bound
 * parameters, stopping at the first problem, which run() turns into a rollback, a message and exit
 * code 2. Accounts go first, since later rows may refer to them, and the message number sequence
 * is set just before the commit.
 */
#include "StoreMigration.h"

#include "MigrationRowCheck.h"
#include "PgTables.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "SqliteTables.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Counted as rows are inserted, so the numbers hold only once run() has committed; on a stop they
// are dropped unprinted.
struct Copied {
    qint64 accounts = 0;
    qint64 messages = 0;
    qint64 keys = 0;
    qint64 records = 0;
    // Confirmations and mail addresses added together; unsubscribe secrets are not counted.
    qint64 mailRecords = 0;
};

// Why the copy stopped: a row of the file that is refused, or a failure
// that the connections' last errors tell.
struct Stop {
    // For a refused row, the text of the row check; for a failure, the step that failed, to which
    // run() adds the connection's error.
    QString what;
    bool rowRefused = false;
};
using Outcome = std::optional<Stop>;

// Sets rowRefused, so that run() reports the row itself and no connection error.
Outcome refused(const QString& row)
{
    return Stop{row, true};
}

// Like the two copiers after it, returns nullopt when the whole table is in, and a Stop at the
// first row that fails its check or its insert.
Outcome copyAccounts(SqliteConnection& from, PgConnection& to, Copied& copied)
{
    SqliteStatement q(from, "SELECT address, created, pager FROM accounts");
    while (q.next()) {
        if (const auto problem = MigrationRowCheck::account(q)) return refused(*problem);
        if (!to.run(
                "INSERT INTO accounts(address, created, pager) VALUES ($1, $2, $3)",
                {q.textAt(0), q.intAt(1), q.isNullAt(2) ? PgParam::null() : PgParam(q.textAt(2))}))
            return Stop{QStringLiteral("copying account %1 failed").arg(q.textAt(0))};
        ++copied.accounts;
    }
    // next() gives false both at the end of the rows and on a read error, so without this check a
    // half-read table would pass as complete.
    if (q.failed()) return Stop{QStringLiteral("reading the accounts failed")};
    return std::nullopt;
}

Outcome copyMessages(SqliteConnection& from, PgConnection& to, Copied& copied)
{
    // One message in memory at a time.
    SqliteStatement q(from, "SELECT id, recipient, sender, received, size, body, retrieved "
                            "FROM messages ORDER BY id");
    while (q.next()) {
        if (const auto problem = MigrationRowCheck::message(q)) return refused(*problem);
        // The ids are inserted as they were, which does not advance the database's own sequence;
        // run() sets that separately from highestNumber().
        if (!to.run("INSERT INTO messages(id, recipient, sender, received, size, body, retrieved) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7)",
                    {q.intAt(0), q.textAt(1), q.textAt(2), q.intAt(3), q.intAt(4),
                     PgParam::bytes(q.blobAt(5)),
                     q.isNullAt(6) ? PgParam::null() : PgParam(q.intAt(6))}))
            return Stop{QStringLiteral("copying message %1 failed").arg(q.intAt(0))};
        ++copied.messages;
    }
    if (q.failed()) return Stop{QStringLiteral("reading the messages failed")};
    return std::nullopt;
}

// A store made before private links has no key bindings to copy.
Outcome copyKeyBindings(SqliteConnection& from, PgConnection& to, Copied& copied)
{
    SqliteStatement has(from, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                              "name = 'key_bindings'");
    // No row here means either no such table, which is fine and leaves nothing to copy, or a
    // failed query, which must stop the run.
    if (!has.next()) {
        if (has.failed()) return Stop{QStringLiteral("reading the key bindings failed")};
        return std::nullopt;
    }
    SqliteStatement q(from, "SELECT address, key FROM key_bindings");
    while (q.next()) {
        if (const auto problem = MigrationRowCheck::keyBinding(q)) return refused(*problem);
        if (!to.run("INSERT INTO key_bindings(address, key) VALUES ($1, $2)",
                    {q.textAt(0), q.textAt(1)}))
            return Stop{QStringLiteral("copying the key of %1 failed").arg(q.textAt(0))};
        ++copied.keys;
    }
    if (q.failed()) return Stop{QStringLiteral("reading the key bindings failed")};
    return std::nullopt;
}

// Lets a copier skip a table that an older store lacks, since a SELECT naming it would be an
// error.
bool hasTable(SqliteConnection& from, const char* name)
{
    SqliteStatement has(from, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    return has.bind(1, QString::fromLatin1(name)).next();
}

// The mail records: open confirmation links (so a link mailed before the
// move still opens), the addresses confirmed by their mailbox with their
// notices' state, and the unsubscribe key (so mailed unsubscribe links stay
// valid). A store from before mail has none.
bool copyMailRecords(SqliteConnection& from, PgConnection& to, Copied& copied)
{
    if (hasTable(from, "confirmations")) {
        SqliteStatement q(from, "SELECT selector, address, key, secret_hash, peer, created, used "
                                "FROM confirmations");
        while (q.next()) {
            // SQLite keeps used as a number and the database wants a boolean: the cast sends the
            // parameter as an integer, and <> 0 turns 0 into false and 1 into true.
            if (!to.run("INSERT INTO confirmations(selector, address, key, secret_hash, peer, "
                        "created, used) VALUES ($1, $2, $3, $4, $5, $6, $7::integer <> 0)",
                        {q.textAt(0), q.textAt(1), q.textAt(2), q.textAt(3), q.textAt(4),
                         q.intAt(5), q.intAt(6)}))
                return false;
            ++copied.mailRecords;
        }
        if (q.failed()) return false;
    }
    if (hasTable(from, "mail_addresses")) {
        SqliteStatement q(from, "SELECT address, confirmed, stopped, last_notice, pending, "
                                "pending_sender FROM mail_addresses");
        while (q.next()) {
            if (!to.run("INSERT INTO mail_addresses(address, confirmed, stopped, last_notice, "
                        "pending, pending_sender) VALUES ($1, $2, $3::integer <> 0, $4, $5, $6)",
                        {q.textAt(0), q.intAt(1), q.intAt(2),
                         q.isNullAt(3) ? PgParam::null() : PgParam(q.intAt(3)), q.intAt(4),
                         q.isNullAt(5) ? PgParam::null() : PgParam(q.textAt(5))}))
                return false;
            ++copied.mailRecords;
        }
        if (q.failed()) return false;
    }
    if (hasTable(from, "mail_secrets")) {
        SqliteStatement q(from, "SELECT name, value FROM mail_secrets");
        while (q.next()) {
            if (!to.run("INSERT INTO mail_secrets(name, value) VALUES ($1, $2)",
                        {q.textAt(0), q.textAt(1)}))
                return false;
        }
        if (q.failed()) return false;
    }
    return true;
}

// A store made before sealed voice mail has no records to copy.
bool copySealingRecords(SqliteConnection& from, PgConnection& to, Copied& copied)
{
    if (!hasTable(from, "sealing_records")) return true;
    // Only records of accounts: the database ties each record to one.
    SqliteStatement q(from, "SELECT r.address, r.key, r.record, r.certificate "
                            "FROM sealing_records r JOIN accounts a ON a.address = r.address");
    while (q.next()) {
        if (!to.run("INSERT INTO sealing_records(address, key, record, certificate) "
                    "VALUES ($1, $2, $3, $4)",
                    {q.textAt(0), q.textAt(1), PgParam::bytes(q.blobAt(2)),
                     PgParam::bytes(q.blobAt(3))}))
            return false;
        ++copied.records;
    }
    return !q.failed();
}

// The highest number the SQLite store ever gave, removed messages included,
// so that the database never gives one of them again.
std::optional<qint64> highestNumber(SqliteConnection& from)
{
    // Deleted messages leave no row, but sqlite_sequence remembers their numbers: with 7 the
    // highest id left and seq 12, the result is 12. max() without a match still gives one row,
    // holding NULL, which becomes 0 for a store that never held a message.
    SqliteStatement q(from, "SELECT max(n) FROM (SELECT max(id) AS n FROM messages UNION ALL "
                            "SELECT seq FROM sqlite_sequence WHERE name = 'messages')");
    if (!q.next()) return std::nullopt;
    // SQLite sorts text above numbers, so a text seq would win the max and come back as -1.
    if (q.isNullAt(0)) return 0;
    // A number that is no whole number is taken as out of range.
    return q.isIntegerAt(0) ? q.intAt(0) : -1;
}

} // namespace

namespace StoreMigration {

int run(const QString& dataDir, const QString& databaseUrl, QTextStream& out, QTextStream& err)
{
    const QString file = QDir(dataDir).filePath(QString::fromLatin1(SqliteTables::FileName));
    if (!QFileInfo(file).isFile()) {
        err << "no store to migrate: " << file << " does not exist\n";
        return 2;
    }
    SqliteConnection from;
    PgTables target;
    // The source is only read: a missing file is never made, and a file
    // handed over from elsewhere is never changed.
    if (!from.openReadOnly(file) || !from.exec("BEGIN")) {
        err << "cannot read " << file << ": " << from.lastError() << "\n";
        return 2;
    }
    if (!target.open(databaseUrl)) {
        err << "cannot open the database: " << target.lastError() << "\n";
        return 2;
    }
    PgConnection& to = target.connection();
    // The database's error is preferred and the file's used when there is none. It is printed
    // before ROLLBACK runs, so that statement cannot change what is told.
    auto fail = [&](const QString& what) {
        err << what << ": " << (to.lastError().isEmpty() ? from.lastError() : to.lastError())
            << "\nNothing was copied.\n";
        to.run("ROLLBACK");
        return 2;
    };
    auto refuse = [&](const QString& what) {
        to.run("ROLLBACK");
        err << "refused: " << file << ", " << what << "\nNothing was copied.\n";
        return 2;
    };
    // Servers started on the database meanwhile wait until the copy is in.
    if (!to.run("BEGIN") ||
        !to.run("LOCK TABLE accounts, messages, key_bindings, sealing_records IN EXCLUSIVE MODE"))
        return fail(QStringLiteral("cannot lock the database"));
    // Asked only under the lock, so no account or message can arrive between this check and the
    // copy.
    const auto empty = target.isEmpty();
    if (!empty) return fail(QStringLiteral("cannot read the database"));
    if (!*empty) {
        to.run("ROLLBACK");
        err << "the database already holds accounts or messages; migrate only into an empty "
               "one\n";
        return 2;
    }
    Copied copied;
    // An empty outcome moves on to the next copier; any Stop ends the run, as a refusal or as a
    // failure.
    for (const auto copy : {copyAccounts, copyMessages, copyKeyBindings}) {
        const Outcome stop = copy(from, to, copied);
        if (!stop) continue;
        return stop->rowRefused ? refuse(stop->what) : fail(stop->what);
    }
    if (!copyMailRecords(from, to, copied))
        return fail(QStringLiteral("copying the mail records failed"));
    // Needs the accounts in place, as each record is tied to one.
    if (!copySealingRecords(from, to, copied))
        return fail(QStringLiteral("copying the sealing records failed"));
    const auto highest = highestNumber(from);
    if (!highest) return fail(QStringLiteral("cannot read the message numbers"));
    if (const auto problem = MigrationRowCheck::highestNumber(*highest)) return refuse(*problem);
    // After setval with 12 the next number drawn comes after 12. Zero is skipped, as no number was
    // ever given. PostgreSQL does not undo setval on ROLLBACK, so it runs after all copying and
    // checks.
    if (*highest > 0 && !to.run("SELECT setval('message_ids', $1)", {*highest}))
        return fail(QStringLiteral("cannot set the message numbers"));
    if (!to.run("COMMIT")) return fail(QStringLiteral("the copy could not be committed"));
    // Reached only after the commit, so the counts describe rows that are really there.
    out << "copied " << copied.accounts << " account(s), " << copied.messages << " message(s) and "
        << copied.keys << " key binding(s)";
    if (copied.mailRecords > 0) out << " and " << copied.mailRecords << " mail record(s)";
    if (copied.records > 0) out << " and " << copied.records << " sealing record(s)";
    out << "\n";
    return 0;
}

} // namespace StoreMigration
