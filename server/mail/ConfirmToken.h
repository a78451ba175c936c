#pragma once
// The secret of a confirmation link. Its first part finds the record, its
// second proves the link: only a hash of that part is kept, so a copy of
// the store confirms nothing, and the hash is compared in constant time.

#include <QByteArray>
#include <optional>

namespace ConfirmToken {

inline constexpr int SelectorBytes = 9; // finds the record; not secret
inline constexpr int SecretBytes = 24;  // 192 random bits
inline constexpr qint64 LifetimeSecs = 24 * 60 * 60;

struct Issued {
    QByteArray text;       // what goes into the link (URL-safe base64)
    QByteArray selector;   // the record's key (URL-safe base64)
    QByteArray secretHash; // what the store keeps (32 bytes)
};
Issued issue();

struct Presented {
    QByteArray selector;
    QByteArray secret;
};
// nullopt when the text is not a token's shape.
std::optional<Presented> parse(const QByteArray& text);

bool matches(const Presented& presented, const QByteArray& secretHash);

} // namespace ConfirmToken
