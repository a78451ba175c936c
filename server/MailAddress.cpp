/*
 * Checks addresses byte by byte before decoding and lower-casing them, and turns raw bytes into
 * printable text for the log.
 */
#include "MailAddress.h"

#include "wire/Wire.h"

namespace MailAddress {

namespace {
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
bool isAllowed(unsigned char c)
{
    // Refuses 0x7F to 0xA0 as well as 0x20 and below, so a blank left inside the address fails.
    return (c > 0x20 && c < 0x7F) || c > 0xA0;
}
} // namespace

std::optional<QString> normalize(const QByteArray& raw)
{
    qsizetype begin = 0;
    qsizetype end = raw.size();
    while (begin < end && isBlank(raw[begin]))
        ++begin;
    while (end > begin && isBlank(raw[end - 1]))
        --end;
    const QByteArray trimmed = raw.mid(begin, end - begin);
    if (trimmed.isEmpty() || trimmed.size() > MaxLength) return std::nullopt;
    for (char c : trimmed) {
        if (!isAllowed(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return wire::fromWire(trimmed).toLower();
}

QString forLog(const QByteArray& raw)
{
    constexpr int Shown = 80;
    QString out;
    for (char c : raw.left(Shown)) {
        const auto u = static_cast<unsigned char>(c);
        // Line breaks become '?' too, so logged input cannot start a line of its own.
        out += (u >= 0x20 && u < 0x7F) ? QChar(u) : QChar('?');
    }
    if (raw.size() > Shown) out += QStringLiteral("...(%1 bytes)").arg(raw.size());
    return out;
}

} // namespace MailAddress
