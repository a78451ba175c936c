#pragma once
// The byte forms of sealed voice mail, shared by the client, the server and
// the sealing module. Header-only and free of cryptography, so that the
// client can tell a sealed body from a plain one, and the server can refuse
// an unsealed upload, without mapping the crypto libraries.
//
// Record (a user's encryption key, published to the server at login):
//   version (1 byte, RecordVersion) | X25519 public key (32 bytes) |
//   identity signature over RecordSigningLabel | version | key (to the end)
// Sealed message (the body the server stores):
//   SealedMagic (3 bytes) | version (1 byte, SealedVersion) |
//   sealed box (libsodium crypto_box_seal) to the recipient's key, of
//     sender length (1) | sender | recipient length (1) | recipient |
//     time (8, seconds since 1970 UTC, least significant first) |
//     signature length (2, least significant first) | signature | audio
//   the signature, by the sender's identity key, is over
//     MessageSigningLabel | recipient's public key (32) |
//     sender length | sender | recipient length | recipient | time |
//     SHA-256 of the audio (32)
// Addresses are in the form compareForm() gives, as Latin-1 (the wire's
// text), 1 to 254 bytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace sealing {

inline constexpr int PublicKeyBytes = 32;
inline constexpr int SecretKeyBytes = 32;
inline constexpr int HashBytes = 32;
inline constexpr int MaxAddressBytes = 254;
// An ECDSA P-256 signature in DER is at most 72 bytes; RSA keys up to 4096
// bits sign with 512.
inline constexpr int MaxSignatureBytes = 512;

inline constexpr quint8 RecordVersion = 1;
inline constexpr int RecordHeadBytes = 1 + PublicKeyBytes;
inline constexpr int MaxRecordBytes = RecordHeadBytes + MaxSignatureBytes;
inline constexpr char RecordSigningLabel[] = "Kestra sealing record v1";

inline constexpr char SealedMagic[] = "KSM";
inline constexpr int SealedMagicBytes = 3;
inline constexpr quint8 SealedVersion = 1;
inline constexpr int SealedPrefixBytes = SealedMagicBytes + 1;
// crypto_box_SEALBYTES: the sender's one-time public key and the tag.
inline constexpr int SealedBoxBytes = 48;
inline constexpr char MessageSigningLabel[] = "Kestra sealed message v1";

// Whether a body claims to be sealed (of any version): what the server
// tells by, and what the client takes as a reason to open it rather than
// play it. Recordings are wave files, which begin "RIFF".
inline bool looksSealed(QByteArrayView body)
{
    return body.size() >= SealedPrefixBytes &&
           body.first(SealedMagicBytes) == QByteArrayView(SealedMagic, SealedMagicBytes);
}

// Addresses as the server compares them: blanks and tabs around them
// dropped, letters lower-cased.
inline QString compareForm(const QString& address)
{
    qsizetype begin = 0;
    qsizetype end = address.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(address[begin]))
        ++begin;
    while (end > begin && blank(address[end - 1]))
        --end;
    return address.mid(begin, end - begin).toLower();
}

} // namespace sealing
