#include "PgSchema.h"

#include "PgConnection.h"

namespace {

// Any number, the same for every server on the database.
constexpr qint64 SchemaLockKey = 0x4b65737472610001;

// Step n brings the database from version n-1 to n.
const char* const Steps[] = {
    // 1: accounts, messages numbered from a sequence, the retention record.
    R"(
CREATE TABLE accounts (
    address text PRIMARY KEY,
    created bigint NOT NULL,
    pager text
);
CREATE SEQUENCE message_ids AS bigint;
CREATE TABLE messages (
    id bigint PRIMARY KEY DEFAULT nextval('message_ids'),
    recipient text NOT NULL REFERENCES accounts(address) ON DELETE CASCADE,
    sender text NOT NULL,
    received bigint NOT NULL,
    size bigint NOT NULL,
    body bytea NOT NULL,
    retrieved bigint
);
ALTER SEQUENCE message_ids OWNED BY messages.id;
-- Sound compresses badly; stored plain, a piece of a body is read without
-- reading the whole of it.
ALTER TABLE messages ALTER COLUMN body SET STORAGE EXTERNAL;
CREATE INDEX messages_by_recipient ON messages(recipient, id);
CREATE TABLE retention_runs (
    id integer PRIMARY KEY CHECK (id = 1),
    last_run bigint NOT NULL
);
INSERT INTO retention_runs VALUES (1, 0);
)",
    // 2: the key that owns each address on private links. Not tied to an
    // account: an operator may free or name a key for any address.
    R"(
CREATE TABLE key_bindings (
    address text PRIMARY KEY,
    key text NOT NULL
);
)",
    // 3: the server's mail to its users' mailboxes: confirmation links (their
    // secrets only hashed), the addresses confirmed by their mailbox with the
    // state of their new-mail notices, and the key of unsubscribe links.
    R"(
CREATE TABLE confirmations (
    selector text PRIMARY KEY,
    address text NOT NULL,
    key text NOT NULL,
    secret_hash text NOT NULL,
    peer text NOT NULL,
    created bigint NOT NULL,
    used boolean NOT NULL DEFAULT false
);
CREATE INDEX confirmations_by_address ON confirmations(address, created);
CREATE INDEX confirmations_by_peer ON confirmations(peer, created);
CREATE INDEX confirmations_by_time ON confirmations(created);
CREATE TABLE mail_addresses (
    address text PRIMARY KEY,
    confirmed bigint NOT NULL,
    stopped boolean NOT NULL DEFAULT false,
    last_notice bigint,
    pending integer NOT NULL DEFAULT 0,
    pending_sender text
);
CREATE TABLE mail_secrets (
    name text PRIMARY KEY,
    value text NOT NULL
);
)",
    // 4: the id a server gives each upload, by which it settles a commit
    // whose answer the database link lost (see PgTables::storeMessage).
    // Rows stored before have none.
    R"(
ALTER TABLE messages ADD COLUMN upload_id uuid;
CREATE UNIQUE INDEX messages_upload_id ON messages (upload_id);
)",
    // 5: sealed voice mail: each user's record, with the key that published
    // it and that key's certificate; it counts only while that key owns the
    // address. Removing the account drops it.
    R"(
CREATE TABLE sealing_records (
    address text PRIMARY KEY REFERENCES accounts(address) ON DELETE CASCADE,
    key text NOT NULL,
    record bytea NOT NULL,
    certificate bytea NOT NULL
);
)",
    // 6: what the send and account limits count: a sender's sends of the
    // last minute, and the accounts each peer address made this hour.
    R"(
CREATE INDEX messages_by_sender ON messages(sender, received);
CREATE TABLE account_creations (
    peer text PRIMARY KEY,
    window_start bigint NOT NULL,
    count integer NOT NULL
);
)",
};
static_assert(std::size(Steps) == PgSchema::CurrentVersion);

} // namespace

namespace PgSchema {

bool upgrade(PgConnection& db)
{
    if (!db.run("BEGIN")) return false;
    auto fail = [&db] {
        db.run("ROLLBACK");
        return false;
    };
    if (!db.run("SELECT pg_advisory_xact_lock($1)", {SchemaLockKey}) ||
        !db.run("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)"))
        return fail();
    const PgResult current = db.exec("SELECT max(version) FROM schema_version");
    if (!current.ok()) return fail();
    const int version = current.isNull(0, 0) ? 0 : int(current.number(0, 0));
    if (version > CurrentVersion) {
        db.run("ROLLBACK");
        db.setError(QStringLiteral("the database is at schema version %1; this server knows %2")
                        .arg(version)
                        .arg(CurrentVersion));
        return false;
    }
    for (int step = version; step < CurrentVersion; ++step)
        if (!db.runScript(Steps[step])) return fail();
    if (version < CurrentVersion &&
        (!db.run("DELETE FROM schema_version") ||
         !db.run("INSERT INTO schema_version VALUES ($1)", {CurrentVersion})))
        return fail();
    return db.run("COMMIT") || fail();
}

} // namespace PgSchema
