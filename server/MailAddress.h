#pragma once
// The one rule for what counts as a user's address and when two are the same.

#include <QByteArray>
#include <QString>
#include <optional>

namespace MailAddress {

inline constexpr int MaxLength = 254;

// Blanks around the address are dropped (the client sends the recipient box
// as typed) and letters are lower-cased, so addresses compare without regard
// to case. Empty, over-long addresses, and addresses holding blanks or
// control characters are refused.
std::optional<QString> normalize(const QByteArray& raw);

// A short, printable form of untrusted bytes for the log.
QString forLog(const QByteArray& raw);

} // namespace MailAddress
