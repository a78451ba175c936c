/*
 * Checks rows of SQLite tables one at a time, reading the cells of the statement's current row and
 * changing nothing. Each row check expects its query to select the columns in the order noted at
 * its top, since cells are fetched by position. It answers nullopt for a row that passes,
 * otherwise one line of text naming the row and its first problem in column order. No state is
 * kept between calls, so rows can be checked in any order.
 */
#include "MigrationRowCheck.h"

#include "MailAddress.h"
#include "SqliteStatement.h"
#include "keys/Fingerprint.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <limits>

namespace MigrationRowCheck {

namespace {

// Seconds since 1970 up to the end of the year 9999: what a date can be.
constexpr qint64 LatestSecs = 253402300799LL;

using Problem = std::optional<QString>;

// The cell's text, made printable for the operator's terminal.
QString shown(const SqliteStatement& q, int column)
{
    // Left unquoted, so a missing value differs from the text "NULL", which is shown in quotes.
    if (q.isNullAt(column)) return QStringLiteral("NULL");
    return QLatin1Char('"') + MailAddress::forLog(q.textAt(column).toUtf8()) + QLatin1Char('"');
}

Problem needInteger(const SqliteStatement& q, int column, const char* name, qint64 low, qint64 high)
{
    // The type is tested first because SQLite would convert a text cell such as "12x" to a number
    // when read as an integer.
    if (!q.isIntegerAt(column)) return QStringLiteral("%1 is not a whole number").arg(name);
    const qint64 value = q.intAt(column);
    if (value < low || value > high)
        return QStringLiteral("%1 %2 is out of range (%3 to %4)")
            .arg(name)
            .arg(value)
            .arg(low)
            .arg(high);
    return std::nullopt;
}

Problem needAddress(const SqliteStatement& q, int column, const char* name)
{
    if (q.isTextAt(column) && MailAddress::isNormalized(q.textAt(column))) return std::nullopt;
    return QStringLiteral("%1 %2 is not an address this server admits (ASCII, lower case, "
                          "local@domain)")
        .arg(name, shown(q, column));
}

// A pager is told new mail at an IPv4 address the server recorded itself.
Problem needPager(const SqliteStatement& q, int column)
{
    if (q.isNullAt(column)) return std::nullopt;
    QHostAddress address;
    if (q.isTextAt(column) && address.setAddress(q.textAt(column)) &&
        address.protocol() == QAbstractSocket::IPv4Protocol &&
        address.toString() == q.textAt(column))
        return std::nullopt;
    // Also reached by an address that parses but is not spelled the way toString() writes it.
    return QStringLiteral("pager %1 is not an IPv4 address").arg(shown(q, column));
}

QString named(const QString& row, const Problem& problem)
{
    // Dereferences the problem, so callers must have found one first.
    return row + QStringLiteral(": ") + *problem;
}

} // namespace

std::optional<QString> account(const SqliteStatement& q)
{
    // address, created, pager
    const QString row = QStringLiteral("accounts row %1").arg(shown(q, 0));
    // All three checks run before the loop starts; the loop then picks the first that failed.
    for (const Problem& p : {needAddress(q, 0, "address"),
                             needInteger(q, 1, "created", 0, LatestSecs), needPager(q, 2)})
        if (p) return named(row, p);
    return std::nullopt;
}

std::optional<QString> message(const SqliteStatement& q)
{
    // id, recipient, sender, received, size, body, retrieved
    const QString row = q.isIntegerAt(0)
                            ? QStringLiteral("messages row %1").arg(q.intAt(0))
                            : QStringLiteral("messages row with id %1").arg(shown(q, 0));
    // The first problem found is kept: each later check runs only while p is still empty.
    Problem p = needInteger(q, 0, "id", 1, MaxMessageNumber);
    if (!p) p = needAddress(q, 1, "recipient");
    if (!p) p = needAddress(q, 2, "sender");
    if (!p) p = needInteger(q, 3, "received", 0, LatestSecs);
    if (!p) p = needInteger(q, 4, "size", 1, std::numeric_limits<qint32>::max());
    if (!p && !q.isBlobAt(5)) p = QStringLiteral("body is not a blob");
    // Compared only once size is known to be an integer and body a blob; size 120 with a 118-byte
    // body is refused.
    if (!p && q.bytesAt(5) != q.intAt(4))
        p = QStringLiteral("size %1 is not the body's %2 bytes").arg(q.intAt(4)).arg(q.bytesAt(5));
    // NULL passes: the message has not been retrieved yet.
    if (!p && !q.isNullAt(6)) p = needInteger(q, 6, "retrieved", 0, LatestSecs);
    return p ? std::optional(named(row, p)) : std::nullopt;
}

std::optional<QString> keyBinding(const SqliteStatement& q)
{
    // address, key
    const QString row = QStringLiteral("key_bindings row %1").arg(shown(q, 0));
    Problem p = needAddress(q, 0, "address");
    // Stored as the server writes a fingerprint; any other form would never
    // match a key presented on a link.
    if (!p && !(q.isTextAt(1) && keys::parseFingerprint(q.textAt(1)) == q.textAt(1)))
        p = QStringLiteral("key %1 is not a fingerprint").arg(shown(q, 1));
    return p ? std::optional(named(row, p)) : std::nullopt;
}

std::optional<QString> highestNumber(qint64 number)
{
    // Zero passes here, although a message's own id must be at least 1.
    if (number >= 0 && number <= MaxMessageNumber) return std::nullopt;
    return QStringLiteral("the message numbers reach %1, beyond %2")
        .arg(number)
        .arg(MaxMessageNumber);
}

} // namespace MigrationRowCheck
