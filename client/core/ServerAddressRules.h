#pragma once
// What server.ini may say about where the server is: the one set of rules
// that the launcher's setup window checks before writing the file and the
// client checks before connecting. Qt Core only, so the launcher can use it
// without linking the network library.

#include <QString>
#include <QStringView>
#include <optional>

class QSettings;

namespace serveraddress {

// Where the service is reached when server.ini does not say.
inline const QString DefaultAddress = QStringLiteral("127.0.0.1");
inline constexpr quint16 DefaultPort = 3300;

// Four decimal parts of at most three digits, each 0 to 255, none with a
// leading zero (read as octal by the system's parser).
bool isDottedIPv4(QStringView text);

// A host name to look up: dot-separated labels of letters, digits and
// hyphens (not at either end of a label), at most 63 characters each and
// 253 in all; one trailing dot is allowed. A name of digits and dots only
// is not a name (it would be a mistyped address).
bool isHostName(QStringView text);

// Empty when the address can be used, otherwise why not, in a few words.
QString addressProblem(QStringView address);

// 1 to 65535 in plain decimal digits.
std::optional<quint16> port(QStringView text);

// A key's value as the client reads it: trimmed, one that QSettings splits
// at its commas ("a,b") joined again; empty when missing.
QString iniText(const QSettings& ini, const QString& key);

// tls: "on" or "off", or their usual other spellings true/false, yes/no,
// 1/0 (any case); nothing for any other value.
std::optional<bool> privateLinks(QStringView value);

} // namespace serveraddress
