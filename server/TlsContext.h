#pragma once
// The server's one TLS context, made once at start and shared by every
// link: its certificate and key, what it offers (TLS 1.3, and TLS 1.2 with
// AEAD suites only; X25519 first), and the peer-key policy. A client's
// certificate is asked for but judged by its fingerprint, not by any
// authority, as every key is self-signed (the same answers as the client's
// own links give, see keys/TlsSocket.h). Session tickets let a returning
// client skip the key work of a full handshake; a ticket names a session
// kept in this process with the client certificate proven in its full
// handshake, so a resumed link speaks for the same key.

#include "keys/KeyFiles.h"

#include <QString>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

class TlsContext {
public:
    // How long a ticket lets a client come back without a full handshake.
    static constexpr long TicketLifetimeSecs = 2 * 60 * 60;

    // Null, with *error set, when the identity cannot be used. sessionsKept:
    // the most sessions kept for resumption.
    static std::unique_ptr<TlsContext> make(const keys::Identity& identity, int sessionsKept,
                                            QString* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return m_ctx; }

private:
    explicit TlsContext(SSL_CTX* ctx) : m_ctx(ctx) {}
    SSL_CTX* m_ctx;
};
