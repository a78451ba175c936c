/*
 * Checks addresses byte by byte and brings them to one lower-case form. normalize() trims blanks,
 * then isAddress() splits at the single "@" and hands the halves to isDotAtom() and isDomain(),
 * which goes label by label. isNormalized() takes the same path and compares the result with its
 * input. forLog() stands apart and only makes raw bytes printable.
 */
#include "MailAddress.h"

#include <QByteArrayView>

namespace MailAddress {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// atext of RFC 5322: the characters a dot-atom is made of, besides the dots.
bool isAtomCharacter(char c)
{
    return isLetterOrDigit(c) || QByteArrayView("!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool isDotAtom(QByteArrayView local)
{
    if (local.isEmpty() || local.size() > MaxLocalPartLength) return false;
    // With no dot at either end and no two together, no atom is empty: "a.b" passes, ".a" and
    // "a..b" do not.
    if (local.front() == '.' || local.back() == '.' || local.contains("..")) return false;
    for (char c : local)
        if (c != '.' && !isAtomCharacter(c)) return false;
    return true;
}

bool isLabel(QByteArrayView label)
{
    if (label.isEmpty() || label.size() > MaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (c != '-' && !isLetterOrDigit(c)) return false;
    return true;
}

bool isDomain(QByteArrayView domain)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype dot = domain.indexOf('.', start);
        // For "a.bc" the labels are sliced(0, 1) and sliced(2, 2). A dot at the end leaves an
        // empty last label, which isLabel() refuses.
        const QByteArrayView label = domain.sliced(start, (dot < 0 ? domain.size() : dot) - start);
        if (!isLabel(label)) return false;
        if (dot < 0) return true;
        start = dot + 1;
    }
}

bool isAddress(QByteArrayView address)
{
    if (address.isEmpty() || address.size() > MaxLength) return false;
    const qsizetype at = address.indexOf('@');
    if (at < 0 || address.lastIndexOf('@') != at) return false;
    return isDotAtom(address.first(at)) && isDomain(address.sliced(at + 1));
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
    if (!isAddress(trimmed)) return std::nullopt;
    // Only ASCII is left: lower-casing cannot turn one address into another
    // by a locale's rules.
    return QString::fromLatin1(trimmed.toLower());
}

bool isNormalized(const QString& address)
{
    // toLatin1() loses characters beyond Latin-1, so only ASCII may go on to it.
    for (QChar c : address)
        if (c.unicode() > 0x7F) return false;
    const auto normal = normalize(address.toLatin1());
    return normal && *normal == address;
}

QString forLog(const QByteArray& raw)
{
    constexpr int Shown = 80;
    QString out;
    for (char c : raw.left(Shown)) {
        const auto u = static_cast<unsigned char>(c);
        // Line breaks and other control bytes become "?", so raw input cannot start a log line of
        // its own.
        out += (u >= 0x20 && u < 0x7F) ? QChar(u) : QChar('?');
    }
    if (raw.size() > Shown) out += QStringLiteral("...(%1 bytes)").arg(raw.size());
    return out;
}

} // namespace MailAddress
