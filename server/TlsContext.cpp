#include "TlsContext.h"

#include "wire/Wire.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {
// TLS 1.2 suites with forward secrecy and an AEAD cipher, for ECDSA keys
// (the server's own) and RSA keys (an operator's certificate may be one).
// TLS 1.3 suites are all AEAD; OpenSSL's default list of them stands.
constexpr char Tls12Suites[] = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                               "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                               "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
// Key exchanges with fast implementations only. This system's OpenSSL
// configuration puts P-384 first, and its P-384 is generic code: a server
// that took a client's P-384 share paid 1.8 ms a handshake for it (of
// 3.8 ms in all), where X25519 costs 0.07 ms. A client that offers only a
// P-384 share is asked for another (one more round trip, once).
constexpr char Groups[] = "X25519:P-256";
// Names what a ticket or session is for; a link with another context's
// ticket gets a full handshake.
constexpr unsigned char SessionContext[] = "kestra-server";

// Every certificate is self-signed: it is judged by its fingerprint once
// the handshake is through, so no chain is built or checked (that cost a
// signature check a handshake for an answer nobody reads). The handshake
// itself still makes the client prove it holds the key of the certificate
// it presents (its CertificateVerify), which this does not touch.
int acceptAnyChain(X509_STORE_CTX*, void*)
{
    return 1;
}

QString lastError(const char* what)
{
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(text));
}

struct Freer {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(BIO* b) const { BIO_free(b); }
};
template <class T> using Owned = std::unique_ptr<T, Freer>;

// Picks the sealing protocol when the client offers it; a client offering
// nothing, or only others, goes on without one (as every client before).
int selectSealingProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                          const unsigned char* offered, unsigned int offeredLength, void*)
{
    static const QByteArray ours =
        char(sizeof wire::SealingProtocol - 1) + QByteArray(wire::SealingProtocol);
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(
            &chosen, outLength, reinterpret_cast<const unsigned char*>(ours.constData()),
            unsigned(ours.size()), offered, offeredLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}
} // namespace

std::unique_ptr<TlsContext> TlsContext::make(const keys::Identity& identity, int sessionsKept,
                                             QString* error)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *error = lastError("no TLS context");
        return nullptr;
    }
    std::unique_ptr<TlsContext> made(new TlsContext(ctx));

    const QByteArray der = identity.certificate.toDer();
    const auto* derBytes = reinterpret_cast<const unsigned char*>(der.constData());
    Owned<X509> certificate(d2i_X509(nullptr, &derBytes, der.size()));
    QByteArray pem = identity.key.toPem();
    Owned<BIO> keyBio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    Owned<EVP_PKEY> key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                               : nullptr);
    pem.fill('\0'); // the key's only copy outside OpenSSL
    if (!certificate || !key || SSL_CTX_use_certificate(ctx, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        *error = lastError("certificate or key not usable");
        return nullptr;
    }

    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_cipher_list(ctx, Tls12Suites) != 1 ||
        SSL_CTX_set1_groups_list(ctx, Groups) != 1) {
        *error = lastError("TLS suites not available");
        return nullptr;
    }
    // Asked for, not required: a link without a key may still be told why
    // it cannot log in.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, acceptAnyChain, nullptr);
    SSL_CTX_set_session_id_context(ctx, SessionContext, sizeof SessionContext - 1);
    // A ticket names a session kept here in memory, rather than carrying
    // it sealed: unsealing one means parsing the client's certificate
    // again, which with this OpenSSL costs as much as a third of a full
    // handshake. The oldest sessions are forgotten first, each after the
    // ticket lifetime at the latest, and a restart forgets all.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(ctx, sessionsKept);
    SSL_CTX_set_num_tickets(ctx, 1);
    SSL_CTX_set_timeout(ctx, TicketLifetimeSecs);
    // An idle link gives back its record buffers (tens of KB each).
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    // Tells a client that this server takes the sealing requests.
    SSL_CTX_set_alpn_select_cb(ctx, selectSealingProtocol, nullptr);
    return made;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_ctx);
}
