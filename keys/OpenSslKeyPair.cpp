/*
 * Makes a P-256 key, wraps its public half in a certificate signed by that same key, and returns
 * both as PEM text. The OpenSSL objects created on the way sit in owning pointers, so an early
 * return frees what was made so far.
 */
#include "OpenSslKeyPair.h"

#include "keys/OpenSslPointers.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace keys {
namespace {

using namespace keys::openssl;

QByteArray bioBytes(BIO* bio)
{
    // The memory BIO keeps owning the data; QByteArray copies it, so the result outlives the BIO.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

Cert selfSigned(EVP_PKEY* key, const QString& commonName)
{
    Cert cert(X509_new());
    if (!cert) return nullptr;
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f; // a positive serial number
    std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    // The encoding counts versions from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Pinned, not verified against a date: a long life spares users a
    // forced change of key.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    // 20 * 365 * 86400 is 630,720,000 seconds, which fits even a 32-bit long; leap days are not
    // counted.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.toUtf8().left(64);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.constData()),
                               int(cn.size()), -1, 0);
    // Issuer equals subject, as a self-signed certificate needs. Signing comes last because the
    // signature covers the fields set above.
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

} // namespace

std::optional<KeyPairPem> makeKeyPairWithOpenSsl(const QString& commonName)
{
    PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Cert cert = key ? selfSigned(key.get(), commonName) : nullptr;
    Bio keyBio(BIO_new(BIO_s_mem()));
    Bio certBio(BIO_new(BIO_s_mem()));
    // The traditional "EC PRIVATE KEY" form, which every TLS stack reads.
    if (!cert || !keyBio || !certBio ||
        !PEM_write_bio_PrivateKey_traditional(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr) ||
        !PEM_write_bio_X509(certBio.get(), cert.get()))
        return std::nullopt;
    return KeyPairPem{bioBytes(keyBio.get()), bioBytes(certBio.get())};
}

} // namespace keys
