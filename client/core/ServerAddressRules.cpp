/*
 * Checks address, port and switch values by their characters alone, without looking anything up.
 * addressProblem accepts what either isDottedIPv4 or isHostName accepts and words a reason for the
 * rest. The address and port checks do not trim, so surrounding blanks make them refuse; iniText
 * returns text already trimmed.
 */
#include "ServerAddressRules.h"

#include <QList>
#include <QSettings>
#include <QStringList>

namespace serveraddress {

namespace {
// "010" is 10 to a person and 8 to the system's address parser: which one
// was meant cannot be told, so such a part is no address.
bool hasLeadingZero(QStringView part)
{
    // A single "0" is fine; "00" and "010" are not.
    return part.size() > 1 && part.front() == QLatin1Char('0');
}

bool isDigitsAndDots(QStringView text)
{
    for (QChar c : text)
        if (c != QLatin1Char('.') && (c < QLatin1Char('0') || c > QLatin1Char('9'))) return false;
    return true;
}
} // namespace

bool isDottedIPv4(QStringView text)
{
    int parts = 0;
    for (QStringView part : text.split(QLatin1Char('.'))) {
        ++parts;
        // An empty part comes from a doubled, leading or trailing dot. The length limit also keeps
        // toUInt below from overflowing.
        if (part.isEmpty() || part.size() > 3) return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        if (part.toUInt() > 255) return false;
        if (hasLeadingZero(part)) return false;
    }
    // "10.0.1" passes every check in the loop and is refused here, with three parts.
    return parts == 4;
}

bool isHostName(QStringView text)
{
    // Only one dot is dropped: "host.." still ends in an empty label and is refused. The limit of
    // 253 is counted without it.
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (text.isEmpty() || text.size() > 253) return false;
    bool anyLetter = false;
    for (QStringView label : text.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63) return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-'))) return false;
        for (QChar c : label) {
            const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            if (!letter && !digit && c != QLatin1Char('-')) return false;
            anyLetter = anyLetter || letter || c == QLatin1Char('-');
        }
    }
    return anyLetter;
}

QString addressProblem(QStringView address)
{
    if (address.isEmpty()) return QStringLiteral("no server address");
    if (isDottedIPv4(address) || isHostName(address)) return QString();
    if (isDigitsAndDots(address)) {
        for (QStringView part : address.split(QLatin1Char('.')))
            if (hasLeadingZero(part))
                return QStringLiteral("an IPv4 address with a leading zero (write 10, not 010)");
    }
    return QStringLiteral("not a host name or IPv4 address");
}

std::optional<quint16> port(QStringView text)
{
    if (text.isEmpty() || text.size() > 5) return std::nullopt;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const uint value = text.toUInt();
    // Five digits reach at most 99999, which fits a uint, so the range test is reliable. Leading
    // zeros are allowed: "00080" is 80.
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<quint16>(value);
}

QString iniText(const QSettings& ini, const QString& key)
{
    // "a,b" reads back as a list; the user wrote it as one value.
    const QVariant v = ini.value(key);
    return (v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                 : v.toString())
        .trimmed();
}

std::optional<bool> privateLinks(QStringView value)
{
    const QString v = value.trimmed().toString().toLower();
    for (const char* on : {"on", "true", "yes", "1"})
        if (v == QLatin1String(on)) return true;
    for (const char* off : {"off", "false", "no", "0"})
        if (v == QLatin1String(off)) return false;
    // An empty value ends here too, so a caller that has a default tests for empty first.
    return std::nullopt;
}

} // namespace serveraddress
