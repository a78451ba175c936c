/*
 * Makes, reads and checks link tokens built of two random parts. issue() joins 9 selector bytes
 * and 24 secret bytes into one text; parse() cuts a presented text at the same place, and
 * matches() hashes its secret again to compare it with the stored hash.
 */
#include "ConfirmToken.h"

#include "SodiumText.h"

#include <sodium.h>

namespace ConfirmToken {

namespace {
QByteArray hashOf(const QByteArray& secret)
{
    QByteArray hash(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), size_t(hash.size()),
                       reinterpret_cast<const unsigned char*>(secret.constData()),
                       size_t(secret.size()), nullptr, 0);
    return hash;
}
} // namespace

Issued issue()
{
    const QByteArray selector = SodiumText::randomBytes(SelectorBytes);
    const QByteArray secret = SodiumText::randomBytes(SecretBytes);
    return Issued{SodiumText::toBase64Url(selector + secret), SodiumText::toBase64Url(selector),
                  hashOf(secret)};
}

std::optional<Presented> parse(const QByteArray& text)
{
    const auto bytes = SodiumText::fromBase64Url(text, SelectorBytes + SecretBytes);
    if (!bytes || bytes->size() != SelectorBytes + SecretBytes) return std::nullopt;
    // Encoding the 9 bytes again gives the same selector text that issue() returned.
    return Presented{SodiumText::toBase64Url(bytes->left(SelectorBytes)),
                     bytes->mid(SelectorBytes)};
}

bool matches(const Presented& presented, const QByteArray& secretHash)
{
    const QByteArray hash = hashOf(presented.secret);
    // The sizes are compared first because sodium_memcmp reads hash.size() bytes from both sides
    // and would run past a shorter stored hash.
    return secretHash.size() == hash.size() &&
           sodium_memcmp(hash.constData(), secretHash.constData(), size_t(hash.size())) == 0;
}

} // namespace ConfirmToken
