#pragma once
// What `migrate` takes from a SQLite store file, one row at a time. The file
// may come from anywhere (an old machine, a backup, someone else's hands):
// each value is checked for its type and range, a message's size against
// its body, and every address by the rule logins are held to, before it
// goes into a database that every instance then serves from. A row that
// fails is named, and the whole file refused.

#include <QString>
#include <optional>

class SqliteStatement;

namespace MigrationRowCheck {

// The highest message number taken over. List lines carry the number in at
// most 18 digits; a store is left far more than any server will ever give.
inline constexpr qint64 MaxMessageNumber = 999'999'999'999'999LL;

// Each returns nothing when the current row of `q` (the columns of the
// SELECT that StoreMigration runs, in its order) may be copied, or what is
// wrong with it, naming the row.
std::optional<QString> account(const SqliteStatement& q);
std::optional<QString> message(const SqliteStatement& q);
std::optional<QString> keyBinding(const SqliteStatement& q);
std::optional<QString> highestNumber(qint64 number);

} // namespace MigrationRowCheck
