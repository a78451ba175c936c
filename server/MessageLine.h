#pragma once
// The list line by which a waiting message is shown to its recipient and
// asked for again: human readable, ending in the message's number, which
// the store never reuses, e.g.
//   "From alice@example.org  2024-05-01 14:03 UTC  12345 bytes  [#17]\r\n"

#include <QByteArray>
#include <QString>
#include <optional>

namespace MessageLine {

QByteArray format(qint64 id, const QString& sender, qint64 receivedSecs, qint64 size);

// The message number of a line sent back by the client (with or without its
// CR LF); nullopt when the line carries none.
std::optional<qint64> idOf(const QByteArray& line);

} // namespace MessageLine
