/*
 * Turns an OutgoingMail into the bytes handed to a relay. compose() checks both addresses, the
 * subject and each extra header before it writes them, and the first unfit one ends the call with
 * a reason in *why and no mail. The body gets its CRLF line ends first, because the choice between
 * 7bit and base64 is made on the bytes as they will travel.
 */
#include "OutgoingMail.h"

#include "MailHeaderText.h"

#include "SodiumText.h"

namespace MailComposer {

namespace {

// RFC 5322 caps a line at 998 bytes; a body with longer lines or with
// bytes beyond ASCII goes as base64, which every reader takes.
constexpr qsizetype MaxLineBytes = 998;

// The split leaves each line its CR, and that byte counts too: 997 characters and the CR make 998
// and pass, 998 and the CR make 999 and send the whole body to base64.
bool isPlainAsciiBody(const QByteArray& crlfBody)
{
    for (char c : crlfBody) {
        const auto u = uchar(c);
        if (u > 0x7E || (u < 0x20 && c != '\r' && c != '\n' && c != '\t')) return false;
    }
    for (const QByteArray& line : crlfBody.split('\n')) {
        if (line.size() > MaxLineBytes) return false;
    }
    return true;
}

QByteArray withCrlf(const QString& text)
{
    QByteArray out = text.toUtf8();
    // All line ends become a bare LF before they become CRLF. Without this first step the CR and
    // the LF of one CRLF would each count as a line end, and the text would gain empty lines.
    out.replace("\r\n", "\n");
    out.replace('\r', "\n");
    out.replace("\n", "\r\n");
    // An empty body becomes a single CRLF.
    if (!out.endsWith("\r\n")) out += "\r\n";
    return out;
}

QByteArray base64Lines(const QByteArray& bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    // 57 bytes fill one line of 76 characters, MIME's limit for base64. 100 bytes encode to 136
    // characters and give lines of 76 and 60.
    for (qsizetype at = 0; at < encoded.size(); at += 76)
        out += encoded.mid(at, 76) + "\r\n";
    return out;
}

QByteArray messageId(const QByteArray& domain)
{
    return "<" + SodiumText::randomBytes(16).toHex() + "@" + domain + ">";
}

bool isHeaderName(const QByteArray& name)
{
    if (name.isEmpty()) return false;
    for (char c : name) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    }
    return true;
}

} // namespace

std::optional<ComposedMail> compose(const OutgoingMail& mail, const QString& from,
                                    const QDateTime& now, QString* why)
{
    const auto fromBox = MailHeaderText::mailbox(from);
    if (!fromBox) {
        *why = QStringLiteral("the sender address is not fit for a mail header");
        return std::nullopt;
    }
    const auto toBox = MailHeaderText::mailbox(mail.to);
    if (!toBox) {
        *why = QStringLiteral("the recipient address is not fit for a mail header");
        return std::nullopt;
    }
    const auto subject = MailHeaderText::encodedText(mail.subject);
    if (!subject) {
        *why = QStringLiteral("the subject holds a line break or control character");
        return std::nullopt;
    }
    QByteArray headers;
    headers += "Date: " + now.toUTC().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    headers += "Message-ID: " + messageId(MailHeaderText::domainOf(*fromBox)) + "\r\n";
    headers += "From: " + *fromBox + "\r\n";
    headers += "To: " + *toBox + "\r\n";
    headers += "Subject: " + *subject + "\r\n";
    for (const auto& [name, value] : mail.extraHeaders) {
        // Extra values are URLs and fixed words: printable ASCII only, so no
        // encoding can hide a line break in them.
        const auto text = MailHeaderText::encodedText(value);
        // A value that comes back from encodedText() in any other form than its own is refused,
        // not sent encoded.
        if (!isHeaderName(name) || !text || *text != value.toLatin1()) {
            *why = QStringLiteral("header %1 is not fit for a mail").arg(QString::fromLatin1(name));
            return std::nullopt;
        }
        headers += name + ": " + *text + "\r\n";
    }
    headers += "MIME-Version: 1.0\r\n";
    headers += "Content-Type: text/plain; charset=UTF-8\r\n";
    const QByteArray body = withCrlf(mail.body);
    QByteArray encodedBody;
    if (isPlainAsciiBody(body)) {
        headers += "Content-Transfer-Encoding: 7bit\r\n";
        encodedBody = body;
    } else {
        headers += "Content-Transfer-Encoding: base64\r\n";
        encodedBody = base64Lines(body);
    }
    // The added CRLF is the empty line that ends the headers. The envelope takes the same checked
    // addresses as From and To.
    return ComposedMail{*fromBox, *toBox, headers + "\r\n" + encodedBody};
}

} // namespace MailComposer
