#pragma once
// Signatures by a user's identity key (the key of their private-link
// certificate, kestra-key.pem), with OpenSSL: SHA-256, and the key's own
// scheme (ECDSA in DER for the P-256 keys the client makes, PKCS #1 v1.5
// for an RSA key a user brings).

#include <QByteArray>
#include <optional>

namespace sealing {

// Nothing when the PEM holds no private key or the signature fails.
std::optional<QByteArray> signWithIdentity(const QByteArray& privateKeyPem,
                                           const QByteArray& message);
// Whether signature is the certificate's key's over message; false for a
// certificate OpenSSL cannot read (DER).
bool verifyIdentitySignature(const QByteArray& certificateDer, const QByteArray& message,
                             const QByteArray& signature);

} // namespace sealing
