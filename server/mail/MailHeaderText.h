#pragma once
// What may go into a header of a mail the server writes. Every text there
// may have come from a peer (an address typed into a login or a send), so
// nothing reaches a header unless it is shown to be unable to end the
// header or start another.

#include <QByteArray>
#include <QString>
#include <optional>

namespace MailHeaderText {

// Whether text holds no line break and no other control character (C0,
// DEL, C1 or a Unicode line or paragraph separator).
bool isSafe(const QString& text);

// The address as it goes into To, From and the SMTP envelope: the server's
// address rule (MailAddress) must accept it unchanged, and it must be a
// plain ASCII local-part@domain made of RFC 5322 atom characters and dots,
// so no comma, angle bracket, quote, blank or control byte can smuggle in
// a second recipient or a header. nullopt otherwise.
std::optional<QByteArray> mailbox(const QString& address);

// The domain of an address that mailbox() accepted.
QByteArray domainOf(const QByteArray& mailbox);

// A header value of free text (a subject): as it is when printable ASCII,
// otherwise RFC 2047 encoded words of UTF-8, folded to keep lines short.
// nullopt when the text is not safe.
std::optional<QByteArray> encodedText(const QString& text);

} // namespace MailHeaderText
