/*
 * Makes and checks keyed tokens over an address with libsodium's crypto_auth. Both directions work
 * on the exact UTF-8 bytes of the address, so Ann@x and ann@x have different tokens, and a token
 * verifies only under the key it was made with.
 */
#include "UnsubscribeToken.h"

#include "SodiumText.h"

#include <sodium.h>

namespace UnsubscribeToken {

namespace {
// Reads exactly crypto_auth_KEYBYTES from key, whatever its size; callers check that first.
QByteArray mac(const QString& address, const QByteArray& key)
{
    const QByteArray text = address.toUtf8();
    QByteArray out(crypto_auth_BYTES, Qt::Uninitialized);
    crypto_auth(reinterpret_cast<unsigned char*>(out.data()),
                reinterpret_cast<const unsigned char*>(text.constData()),
                (unsigned long long)text.size(),
                reinterpret_cast<const unsigned char*>(key.constData()));
    return out;
}
} // namespace

QByteArray newKey()
{
    return SodiumText::randomBytes(crypto_auth_KEYBYTES);
}

QByteArray make(const QString& address, const QByteArray& key)
{
    Q_ASSERT(key.size() == crypto_auth_KEYBYTES);
    return SodiumText::toBase64Url(mac(address, key));
}

bool verify(const QString& address, const QByteArray& token, const QByteArray& key)
{
    if (key.size() != crypto_auth_KEYBYTES) return false;
    const auto presented = SodiumText::fromBase64Url(token, crypto_auth_BYTES);
    // crypto_auth_verify reads crypto_auth_BYTES without being told a length, so a shorter token
    // must be turned away here.
    if (!presented || presented->size() != crypto_auth_BYTES) return false;
    const QByteArray text = address.toUtf8();
    return crypto_auth_verify(reinterpret_cast<const unsigned char*>(presented->constData()),
                              reinterpret_cast<const unsigned char*>(text.constData()),
                              (unsigned long long)text.size(),
                              reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

} // namespace UnsubscribeToken
