/*
 * Seals a recording into the bytes the server stores and opens such bytes again. On both sides
 * headerBytes and signedPart build what is signed, so the opener must arrive at exactly the
 * sealer's bytes or the signature fails. Sealing signs first and encrypts after, which hides the
 * signature and both addresses inside the box. Opening goes the other way: prefix, box, parsing,
 * addresses, then signature, and the first check that fails names the failure. No part of the
 * message is handed out before all of them have passed.
 */
#include "SealedMessage.h"

#include "sealing/IdentitySignature.h"

#include <QtEndian>

#include <openssl/sha.h>
#include <sodium.h>

namespace sealing {
namespace {

std::optional<QByteArray> addressBytes(const QString& address)
{
    const QString form = compareForm(address);
    // Checked before toLatin1, which replaces characters it cannot hold, so that two different
    // addresses could end up as the same bytes.
    for (const QChar c : form)
        if (c.unicode() > 0xff) return std::nullopt;
    const QByteArray bytes = form.toLatin1();
    // The upper limit also keeps the length within the single byte headerBytes gives it.
    if (bytes.isEmpty() || bytes.size() > MaxAddressBytes) return std::nullopt;
    return bytes;
}

QByteArray littleEndian(qint64 value)
{
    QByteArray out(8, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

// Sender, recipient and time, as both the inside and the signature hold them.
QByteArray headerBytes(const QByteArray& sender, const QByteArray& recipient, qint64 time)
{
    // The length bytes keep the split unambiguous: "ab" with "c" and "a" with "bc" would otherwise
    // sign alike. A length of 200 becomes a negative char where char is signed, and Reader gets
    // 200 back through quint8.
    return char(sender.size()) + sender + char(recipient.size()) + recipient + littleEndian(time);
}

QByteArray signedPart(const QByteArray& recipientKey, const QByteArray& header,
                      const QByteArray& audio)
{
    QByteArray part(MessageSigningLabel, sizeof MessageSigningLabel); // with its NUL
    // With the recipient's key under the signature, a recipient cannot seal the signed content
    // anew to someone else's key and have it verify there.
    part += recipientKey;
    part += header;
    // OpenSSL's SHA-256 uses the processor's SHA instructions where there
    // are some: on a 15 s recording it takes a quarter of libsodium's time.
    QByteArray hash(HashBytes, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(audio.constData()), size_t(audio.size()),
           reinterpret_cast<unsigned char*>(hash.data()));
    return part + hash;
}

// Reads the inside of a box front to back; any read past its end fails.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}
    std::optional<QByteArrayView> take(qsizetype n)
    {
        // Compared by subtraction, since m_at never passes the size, whereas m_at + n could
        // overflow. A failed take leaves m_at where it was.
        if (n < 0 || n > m_bytes.size() - m_at) return std::nullopt;
        const QByteArrayView part = m_bytes.sliced(m_at, n);
        m_at += n;
        return part;
    }
    std::optional<QByteArray> address()
    {
        const auto length = take(1);
        if (!length || quint8((*length)[0]) == 0) return std::nullopt;
        const auto text = take(quint8((*length)[0]));
        return text ? std::optional(text->toByteArray()) : std::nullopt;
    }
    QByteArrayView rest() const { return m_bytes.sliced(m_at); }

private:
    // Only a view: the decrypted buffer must outlive the reader, and parseInside copies out
    // whatever it keeps.
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

struct Inside {
    QByteArray sender;
    QByteArray recipient;
    qint64 time = 0;
    QByteArray signature;
    QByteArray audio;
};

std::optional<Inside> parseInside(QByteArrayView bytes)
{
    Reader in(bytes);
    Inside inside;
    auto sender = in.address();
    auto recipient = in.address();
    const auto time = in.take(8);
    const auto signatureLength = in.take(2);
    // The reads above go on after a failed one, perhaps at the wrong place, so none of their
    // results is used until all four are known to be there.
    if (!sender || !recipient || !time || !signatureLength) return std::nullopt;
    const quint16 length = qFromLittleEndian<quint16>(signatureLength->data());
    // The length is bounded before anything is taken; zero is refused in the next line, as is a
    // message with no audio after the signature.
    const auto signature = length <= MaxSignatureBytes ? in.take(length) : std::nullopt;
    if (length == 0 || !signature || in.rest().isEmpty()) return std::nullopt;
    inside.sender = std::move(*sender);
    inside.recipient = std::move(*recipient);
    inside.time = qFromLittleEndian<qint64>(time->data());
    inside.signature = signature->toByteArray();
    // Audio has no length field of its own: it is whatever follows the signature.
    inside.audio = in.rest().toByteArray();
    return inside;
}

OpenResult failed(OpenFailure why)
{
    return OpenResult{why, {}};
}

} // namespace

std::optional<QByteArray> seal(const SealInput& input)
{
    const auto sender = addressBytes(input.sender);
    const auto recipient = addressBytes(input.recipient);
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (!sender || !recipient || input.audio.isEmpty() ||
        input.recipientEncryptionKey.size() != PublicKeyBytes || sodium_init() < 0)
        return std::nullopt;
    const QByteArray header = headerBytes(*sender, *recipient, input.time);
    const auto signature = signWithIdentity(
        input.senderIdentityKeyPem, signedPart(input.recipientEncryptionKey, header, input.audio));
    if (!signature) return std::nullopt;

    QByteArray inside = header;
    inside.reserve(header.size() + 2 + signature->size() + input.audio.size());
    QByteArray length(2, Qt::Uninitialized);
    qToLittleEndian(quint16(signature->size()), length.data());
    inside += length + *signature + input.audio;

    QByteArray sealed(SealedMagic, SealedMagicBytes);
    sealed += char(SealedVersion);
    // For addresses of 10 and 12 bytes the header is 1 + 10 + 1 + 12 + 8 = 32 bytes; with a
    // 71-byte signature and 1000 bytes of audio the inside is 32 + 2 + 71 + 1000 = 1105, and the
    // whole 4 + 1105 + 48 = 1157.
    sealed.resize(SealedPrefixBytes + inside.size() + SealedBoxBytes);
    const int done = crypto_box_seal(
        reinterpret_cast<unsigned char*>(sealed.data() + SealedPrefixBytes),
        reinterpret_cast<const unsigned char*>(inside.constData()), quint64(inside.size()),
        reinterpret_cast<const unsigned char*>(input.recipientEncryptionKey.constData()));
    if (done != 0) return std::nullopt;
    return sealed;
}

OpenResult open(const OpenInput& input)
{
    if (!looksSealed(input.sealed)) return failed(OpenFailure::NotSealed);
    if (quint8(input.sealed[SealedMagicBytes]) != SealedVersion)
        return failed(OpenFailure::UnknownVersion);
    const qsizetype boxSize = input.sealed.size() - SealedPrefixBytes;
    if (!input.own || boxSize < SealedBoxBytes || sodium_init() < 0)
        return failed(OpenFailure::CannotOpen);

    // Not negative, as boxSize was checked above. A box of exactly 48 bytes holds an empty inside,
    // which parseInside refuses.
    QByteArray inside(boxSize - SealedBoxBytes, Qt::Uninitialized);
    if (crypto_box_seal_open(
            reinterpret_cast<unsigned char*>(inside.data()),
            reinterpret_cast<const unsigned char*>(input.sealed.constData() + SealedPrefixBytes),
            quint64(boxSize),
            reinterpret_cast<const unsigned char*>(input.own->publicKey().constData()),
            input.own->secret()) != 0)
        return failed(OpenFailure::CannotOpen);

    auto parsed = parseInside(inside);
    if (!parsed) return failed(OpenFailure::Malformed);
    // The parsed address is compared as it stands, so one not sealed in compare form never
    // matches. An own address that cannot be carried gives nullopt, which equals no parsed address
    // either.
    if (addressBytes(input.ownAddress) != parsed->recipient) return failed(OpenFailure::NotForUs);
    if (addressBytes(input.sender) != parsed->sender) return failed(OpenFailure::OtherSender);
    if (input.senderCertificateDer.isEmpty()) return failed(OpenFailure::UnknownSender);
    const QByteArray header = headerBytes(parsed->sender, parsed->recipient, parsed->time);
    // Anyone who has the public key can make a sealed box, so only this check ties the message to
    // its sender. It uses our own public key, not one named in the message.
    if (!verifyIdentitySignature(input.senderCertificateDer,
                                 signedPart(input.own->publicKey(), header, parsed->audio),
                                 parsed->signature))
        return failed(OpenFailure::BadSignature);

    OpenResult result;
    result.message.sender = QString::fromLatin1(parsed->sender);
    result.message.recipient = QString::fromLatin1(parsed->recipient);
    result.message.time = parsed->time;
    result.message.audio = std::move(parsed->audio);
    return result;
}

} // namespace sealing
