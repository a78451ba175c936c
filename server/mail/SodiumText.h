#pragma once
// Random bytes and URL-safe base64 through libsodium, for the secrets that
// go into links.

#include <QByteArray>
#include <optional>

namespace SodiumText {

QByteArray randomBytes(int count);
QByteArray toBase64Url(const QByteArray& bytes);
// nullopt when text is not unpadded URL-safe base64 of at most maxBytes.
std::optional<QByteArray> fromBase64Url(const QByteArray& text, int maxBytes);

} // namespace SodiumText
