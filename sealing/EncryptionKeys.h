#pragma once
// A user's encryption key pair (X25519, libsodium), made once and kept in
// one owner-only file of the program folder beside the identity key:
// KeyFileMagic, then the 32 secret bytes (the public key is derived). The
// secret is wiped from memory when the pair goes.

#include "sealing/SealedFormat.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace sealing {

inline constexpr char KeyFileMagic[] = "KSK\x01";
inline constexpr int KeyFileMagicBytes = 4;

class EncryptionKeys {
public:
    static std::optional<EncryptionKeys> make();
    // The pair of a secret key; nothing for one of the wrong size.
    static std::optional<EncryptionKeys> fromSecret(QByteArrayView secret);

    EncryptionKeys(const EncryptionKeys& other);
    EncryptionKeys& operator=(const EncryptionKeys& other);
    ~EncryptionKeys();

    const QByteArray& publicKey() const { return m_public; }
    const unsigned char* secret() const { return m_secret.data(); }

private:
    EncryptionKeys() = default;

    QByteArray m_public;
    std::array<unsigned char, SecretKeyBytes> m_secret{};
};

struct EncryptionKeyFile {
    QString path;

    // Nothing when the file is missing or is not a key file (*error tells why).
    std::optional<EncryptionKeys> load(QString* error = nullptr) const;
    // load(), or a new pair written owner-only when there is no file yet;
    // an existing file is never overwritten.
    std::optional<EncryptionKeys> loadOrMake(QString* error = nullptr) const;
};

} // namespace sealing
