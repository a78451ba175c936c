/*
 * Makes a user's key record and checks one received. Both directions sign or verify the bytes of
 * signedPart, which are rebuilt from the parsed key and never stored. parseRecord judges form
 * only, so a key should be taken from verifiedRecordKey.
 */
#include "SealingRecord.h"

#include "sealing/IdentitySignature.h"
#include "sealing/SealedFormat.h"

namespace sealing {
namespace {

// The smallest DER signature OpenSSL writes is 8 bytes.
constexpr int MinSignatureBytes = 8;

QByteArray signedPart(const QByteArray& encryptionKey)
{
    // This label differs from the one for messages, so a signature made for a record cannot pass
    // as one over a message.
    QByteArray part(RecordSigningLabel, sizeof RecordSigningLabel); // with its NUL
    part += char(RecordVersion);
    part += encryptionKey;
    return part;
}

} // namespace

std::optional<QByteArray> makeRecord(const QByteArray& identityKeyPem,
                                     const QByteArray& encryptionKey)
{
    if (encryptionKey.size() != PublicKeyBytes) return std::nullopt;
    const auto signature = signWithIdentity(identityKeyPem, signedPart(encryptionKey));
    if (!signature) return std::nullopt;
    return char(RecordVersion) + encryptionKey + *signature;
}

std::optional<Record> parseRecord(const QByteArray& bytes)
{
    // Accepts 33 + 8 = 41 to 33 + 512 = 545 bytes. The size test comes first, so bytes[0] exists.
    if (bytes.size() < RecordHeadBytes + MinSignatureBytes || bytes.size() > MaxRecordBytes ||
        quint8(bytes[0]) != RecordVersion)
        return std::nullopt;
    return Record{bytes.mid(1, PublicKeyBytes), bytes.mid(RecordHeadBytes)};
}

std::optional<QByteArray> verifiedRecordKey(const QByteArray& record,
                                            const QByteArray& certificateDer)
{
    const auto parsed = parseRecord(record);
    if (!parsed || !verifyIdentitySignature(certificateDer, signedPart(parsed->encryptionKey),
                                            parsed->signature))
        return std::nullopt;
    return parsed->encryptionKey;
}

} // namespace sealing
