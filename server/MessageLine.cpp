/*
 * Puts a message's number at the end of its list line and reads it back from there; the sender,
 * date and size are not parsed.
 */
#include "MessageLine.h"

#include "wire/Wire.h"

#include <QDateTime>

namespace MessageLine {

QByteArray format(qint64 id, const QString& sender, qint64 receivedSecs, qint64 size)
{
    const QString when = QDateTime::fromSecsSinceEpoch(receivedSecs, Qt::UTC)
                             .toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    return wire::toWire(
        QStringLiteral("From %1  %2 UTC  %3 bytes  [#%4]\r\n").arg(sender, when).arg(size).arg(id));
}

std::optional<qint64> idOf(const QByteArray& line)
{
    QByteArray text = line;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    // The last "[#" counts, so one inside the sender does no harm.
    const qsizetype open = text.lastIndexOf("[#");
    if (open < 0 || !text.endsWith(']')) return std::nullopt;
    const QByteArray digits = text.mid(open + 2, text.size() - open - 3);
    // Eighteen digits always fit a qint64, so the conversion cannot overflow.
    if (digits.isEmpty() || digits.size() > 18) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return digits.toLongLong();
}

} // namespace MessageLine
