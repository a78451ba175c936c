#pragma once
// A user's sealing record: their encryption public key, signed with their
// identity key, so that whoever has their (pinned) identity certificate can
// tell that the key is theirs and not the server's. Layout in SealedFormat.h.

#include <QByteArray>
#include <optional>

namespace sealing {

struct Record {
    QByteArray encryptionKey;
    QByteArray signature;
};

std::optional<QByteArray> makeRecord(const QByteArray& identityKeyPem,
                                     const QByteArray& encryptionKey);
// The record's parts when the bytes have its exact form (this version, a
// key, a signature of a possible length); nothing else is accepted.
std::optional<Record> parseRecord(const QByteArray& bytes);
// The encryption key of a record whose signature is the certificate's key's
// (certificate in DER); nothing for any other record.
std::optional<QByteArray> verifiedRecordKey(const QByteArray& record,
                                            const QByteArray& certificateDer);

} // namespace sealing
