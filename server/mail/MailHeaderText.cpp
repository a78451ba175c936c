#include "MailHeaderText.h"

#include "MailAddress.h"

#include <QList>

namespace MailHeaderText {

namespace {

bool isControl(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
}

// RFC 5322 atext, plus the dot that joins atoms in a dot-atom.
bool isAtomChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return QByteArray("!#$%&'*+-/=?^_`{|}~.").contains(c);
}

bool isDotAtom(const QByteArray& part)
{
    if (part.isEmpty() || part.startsWith('.') || part.endsWith('.') || part.contains(".."))
        return false;
    for (char c : part) {
        if (!isAtomChar(c)) return false;
    }
    return true;
}

bool isPrintableAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
    }
    return true;
}

// The longest piece of utf8 from `from` that is at most `limit` bytes and
// does not cut a character in two.
qsizetype pieceLength(const QByteArray& utf8, qsizetype from, qsizetype limit)
{
    qsizetype end = qMin(utf8.size(), from + limit);
    while (end < utf8.size() && end > from && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end;
    return end - from;
}

} // namespace

bool isSafe(const QString& text)
{
    for (char32_t c : text.toUcs4()) {
        if (isControl(c)) return false;
    }
    return true;
}

std::optional<QByteArray> mailbox(const QString& address)
{
    if (!isSafe(address) || !isPrintableAscii(address)) return std::nullopt;
    const QByteArray bytes = address.toLatin1();
    const auto normalized = MailAddress::normalize(bytes);
    if (!normalized || normalized->toLatin1() != bytes.toLower()) return std::nullopt;
    const qsizetype at = bytes.lastIndexOf('@');
    if (at <= 0 || bytes.count('@') != 1) return std::nullopt;
    if (!isDotAtom(bytes.left(at)) || !isDotAtom(bytes.mid(at + 1))) return std::nullopt;
    return bytes;
}

QByteArray domainOf(const QByteArray& mailbox)
{
    return mailbox.mid(mailbox.lastIndexOf('@') + 1);
}

std::optional<QByteArray> encodedText(const QString& text)
{
    if (!isSafe(text)) return std::nullopt;
    if (isPrintableAscii(text)) return text.toLatin1();
    // An encoded word is at most 75 characters: "=?UTF-8?B?" and "?=" take
    // 12, leaving 63 for base64, which carries 45 bytes.
    constexpr qsizetype BytesPerWord = 45;
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    for (qsizetype at = 0; at < utf8.size();) {
        const qsizetype length = pieceLength(utf8, at, BytesPerWord);
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?" + utf8.mid(at, length).toBase64() + "?=";
        at += length;
    }
    return out;
}

} // namespace MailHeaderText
