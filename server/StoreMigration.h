#pragma once
// kestra-server migrate: copies a SQLite store (accounts, messages with
// their numbers, dates and retrieval state, pager addresses) into an empty
// PostgreSQL database, in one transaction. The server on the SQLite store
// should be stopped first, so that nothing arrives there afterwards.

#include <QString>
#include <QTextStream>

namespace StoreMigration {

// Returns the program's exit code: 0 copied, 2 refused or failed (nothing
// copied then).
int run(const QString& dataDir, const QString& databaseUrl, QTextStream& out, QTextStream& err);

} // namespace StoreMigration
