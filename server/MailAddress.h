#pragma once
// The one rule for what counts as a user's address and when two are the same.
//
// An address is what mail can be sent to, nothing more: a local part of the
// ASCII letters, digits and punctuation of a dot-atom (RFC 5321), one "@",
// and a domain of letter-digit-hyphen labels. Letters are lower-cased, so
// addresses compare without regard to case. Everything else is refused:
// Latin-1 letters, soft hyphens and other look-alikes would let one user's
// mail, list lines and notices pass for another's.

#include <QByteArray>
#include <QString>
#include <optional>

namespace MailAddress {

inline constexpr int MaxLength = 254;
inline constexpr int MaxLocalPartLength = 64;
inline constexpr int MaxLabelLength = 63;

// The address as the server keeps it, or nothing when `raw` is not an
// address. Blanks around it are dropped (the client sends the recipient box
// as typed).
std::optional<QString> normalize(const QByteArray& raw);

// Whether `address` is an address already in the form normalize() gives:
// what a stored row must hold to be served.
bool isNormalized(const QString& address);

// A short, printable form of untrusted bytes for the log.
QString forLog(const QByteArray& raw);

} // namespace MailAddress
