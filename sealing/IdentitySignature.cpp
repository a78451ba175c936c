/*
 * Signs a message with a PEM private key and checks such a signature against a DER certificate,
 * with SHA-256 as the digest both ways. Each call parses its key anew and keeps no state for the
 * next. Input that cannot be parsed and OpenSSL errors give an empty optional or false.
 */
#include "IdentitySignature.h"

#include "keys/OpenSslPointers.h"
#include "sealing/SealedFormat.h"

#include <openssl/pem.h>

namespace sealing {
namespace {

using namespace keys::openssl;

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

} // namespace

std::optional<QByteArray> signWithIdentity(const QByteArray& privateKeyPem,
                                           const QByteArray& message)
{
    Bio bio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())));
    PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    DigestContext context(EVP_MD_CTX_new());
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return std::nullopt;
    // The first call has no output buffer and only asks for the largest possible size. An ECDSA
    // signature varies in length: for P-256 up to 72 bytes are reserved, and the second call sets
    // size to the real length, often 70 or 71.
    size_t size = 0;
    if (EVP_DigestSign(context.get(), nullptr, &size, bytes(message), size_t(message.size())) !=
            1 ||
        size > size_t(MaxSignatureBytes))
        return std::nullopt;
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       bytes(message), size_t(message.size())) != 1)
        return std::nullopt;
    signature.truncate(qsizetype(size));
    return signature;
}

bool verifyIdentitySignature(const QByteArray& certificateDer, const QByteArray& message,
                             const QByteArray& signature)
{
    // d2i_X509 advances this pointer past what it parsed, which is how the check below finds
    // trailing bytes.
    const unsigned char* der = bytes(certificateDer);
    Cert cert(d2i_X509(nullptr, &der, long(certificateDer.size())));
    // The whole of the bytes is the certificate, nothing after it.
    if (!cert || der != bytes(certificateDer) + certificateDer.size()) return false;
    // The key is only lent: cert owns it and must live until the verification is done, so it is
    // not put in a PKey.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    DigestContext context(EVP_MD_CTX_new());
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), bytes(signature), size_t(signature.size()),
                            bytes(message), size_t(message.size())) == 1;
}

} // namespace sealing
