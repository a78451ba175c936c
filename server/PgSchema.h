#pragma once
// The server's tables in PostgreSQL, created and upgraded in place. The
// database records the version it is at (schema_version); each server that
// starts brings it up to the version it knows, one step at a time, under a
// lock so that servers starting together do not race.

class PgConnection;

namespace PgSchema {

constexpr int CurrentVersion = 6;

// False when the database could not be upgraded, or is of a newer version
// than this program knows (the connection's lastError() says which).
bool upgrade(PgConnection& db);

} // namespace PgSchema
