#pragma once
// Sealing a recording on the sender's machine to the recipient's
// encryption key, and opening it on the recipient's: a signature by the
// sender's identity key binds the recording to sender, recipient, time and
// the recipient's key; a libsodium sealed box hides all of it from the
// server. Layout in SealedFormat.h.

#include "sealing/EncryptionKeys.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace sealing {

struct SealInput {
    QByteArray audio;
    QString sender;
    QString recipient;
    qint64 time = 0; // seconds since 1970, UTC
    QByteArray senderIdentityKeyPem;
    QByteArray recipientEncryptionKey; // from the recipient's verified record
};

// Nothing when an address cannot be carried (empty, too long, beyond
// Latin-1), the key is unusable or the signature fails.
std::optional<QByteArray> seal(const SealInput& input);

enum class OpenFailure {
    None,
    NotSealed,      // no sealed prefix: a plain recording
    UnknownVersion, // sealed by a version this one does not know
    CannotOpen,     // not sealed to this key, or changed or cut on the way
    Malformed,      // opened, but its inside has not the sealed form
    NotForUs,       // sealed to this key for another recipient
    OtherSender,    // signed as someone other than the sender the server names
    UnknownSender,  // no identity certificate of the sender to check with
    BadSignature,   // not signed by that certificate's key
};

struct OpenInput {
    QByteArray sealed;
    const EncryptionKeys* own = nullptr;
    QString ownAddress;
    // The sender the server names for the message, and that sender's
    // identity certificate (DER) as pinned; empty when there is none.
    QString sender;
    QByteArray senderCertificateDer;
};

struct Opened {
    QByteArray audio;
    QString sender;
    QString recipient;
    qint64 time = 0;
};

struct OpenResult {
    OpenFailure failure = OpenFailure::None;
    Opened message; // only when failure is None
};

OpenResult open(const OpenInput& input);

} // namespace sealing
