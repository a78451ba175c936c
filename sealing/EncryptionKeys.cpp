/*
 * Makes X25519 key pairs, rebuilds them from a secret, and reads or creates the file that holds
 * the secret. loadOrMake writes a new pair when the path is free and then reads the file back, so
 * the caller gets the key that is on disk, not the one just made in memory. The byte buffers that
 * carry the secret to and from the file are zeroed after use.
 */
#include "EncryptionKeys.h"

#include "keys/OwnerOnlyFile.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

namespace sealing {

std::optional<EncryptionKeys> EncryptionKeys::make()
{
    // sodium_init returns 1 when the library is set up already, so only a negative value is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0) return std::nullopt;
    EncryptionKeys keys;
    keys.m_public.resize(PublicKeyBytes);
    crypto_box_keypair(reinterpret_cast<unsigned char*>(keys.m_public.data()),
                       keys.m_secret.data());
    return keys;
}

std::optional<EncryptionKeys> EncryptionKeys::fromSecret(QByteArrayView secret)
{
    if (secret.size() != SecretKeyBytes || sodium_init() < 0) return std::nullopt;
    EncryptionKeys keys;
    std::copy(secret.begin(), secret.end(), keys.m_secret.begin());
    keys.m_public.resize(PublicKeyBytes);
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char*>(keys.m_public.data()),
                               keys.m_secret.data()) != 0)
        return std::nullopt;
    return keys;
}

// Each copy holds its own secret, which its own destructor wipes. With these members declared
// there is no implicit move, so returning a pair through an optional copies it.
EncryptionKeys::EncryptionKeys(const EncryptionKeys& other)
    : m_public(other.m_public), m_secret(other.m_secret)
{
}

EncryptionKeys& EncryptionKeys::operator=(const EncryptionKeys& other)
{
    m_public = other.m_public;
    m_secret = other.m_secret;
    return *this;
}

EncryptionKeys::~EncryptionKeys()
{
    // A plain memset just before an object's end may be optimized away; sodium_memzero is not.
    sodium_memzero(m_secret.data(), m_secret.size());
}

std::optional<EncryptionKeys> EncryptionKeyFile::load(QString* error) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    // Read no further than a key file can be long.
    QByteArray bytes = file.read(KeyFileMagicBytes + SecretKeyBytes + 1);
    std::optional<EncryptionKeys> keys;
    // The read asks for 4 + 32 + 1 bytes, so a longer file yields 37 and fails this test instead
    // of passing on its first 36.
    if (bytes.size() == KeyFileMagicBytes + SecretKeyBytes &&
        bytes.startsWith(QByteArrayView(KeyFileMagic, KeyFileMagicBytes)))
        keys = EncryptionKeys::fromSecret(QByteArrayView(bytes).sliced(KeyFileMagicBytes));
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    if (!keys && error) *error = QStringLiteral("%1 holds no usable sealing key").arg(path);
    return keys;
}

std::optional<EncryptionKeys> EncryptionKeyFile::loadOrMake(QString* error) const
{
    if (!QFileInfo::exists(path)) {
        std::optional<EncryptionKeys> keys = EncryptionKeys::make();
        if (!keys) {
            if (error) *error = QStringLiteral("cannot make a sealing key");
            return std::nullopt;
        }
        QByteArray bytes(KeyFileMagic, KeyFileMagicBytes);
        bytes.append(reinterpret_cast<const char*>(keys->secret()), SecretKeyBytes);
        const bool written = keys::writeNewOwnerOnly(path, bytes, error);
        sodium_memzero(bytes.data(), size_t(bytes.size()));
        // Another process may have made it first: what is on disk counts.
        if (!written && !QFileInfo::exists(path)) return std::nullopt;
    }
    return load(error);
}

} // namespace sealing
