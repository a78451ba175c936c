#pragma once
// One link's TLS state on the server, driven through memory: ciphertext
// that came from the peer is fed in, ciphertext to send is taken out, and
// plain bytes go through in between. It touches no socket and no event
// loop, so its handshake step may run on any one thread at a time.

#include <QByteArray>
#include <QString>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class TlsEngine {
public:
    enum class Step { NeedsMore, Done, Failed };

    explicit TlsEngine(SSL_CTX* ctx);
    ~TlsEngine();
    TlsEngine(const TlsEngine&) = delete;
    TlsEngine& operator=(const TlsEngine&) = delete;

    // Ciphertext from the peer.
    void feed(const QByteArray& ciphertext);
    // Moves the handshake on with what has been fed.
    Step handshake();
    bool isEncrypted() const { return m_encrypted; }
    // After the handshake: whether it resumed an earlier session (a
    // ticket), and the fingerprint of the client's certificate, empty when
    // it presented none (same form as keys::fingerprint()).
    bool resumed() const;
    QString peerFingerprint() const;
    // The peer's certificate (DER); empty when it presented none.
    QByteArray peerCertificate() const;
    // Why the handshake or a record failed, for the log.
    QString error() const { return m_error; }

    // Plain bytes that have come, decrypted; false once a record was
    // forged or broken (the link must go).
    bool readPlain(QByteArray& into);
    // Encrypts plain bytes to send.
    void writePlain(const QByteArray& plain);
    // The peer's alert that it is done sending came.
    bool peerClosed() const { return m_peerClosed; }
    // Says "done sending" to the peer.
    void close();
    // Ciphertext waiting to be sent; taking it empties the engine.
    QByteArray takeCiphertext();
    qint64 ciphertextWaiting() const;

private:
    void noteError(int result);

    SSL* m_ssl;
    bool m_encrypted = false;
    bool m_peerClosed = false;
    QString m_error;
};
