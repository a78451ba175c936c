#include "TlsEngine.h"

#include <QCryptographicHash>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

TlsEngine::TlsEngine(SSL_CTX* ctx) : m_ssl(SSL_new(ctx))
{
    // Memory buffers on both sides: the link's socket moves the bytes.
    SSL_set_bio(m_ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(m_ssl);
}

TlsEngine::~TlsEngine()
{
    // OpenSSL forgets the session of a link that ends without the closing
    // alert, as the server's links mostly do (the client hangs up). A link
    // whose handshake went through and whose records were all sound may
    // be resumed all the same.
    if (m_encrypted && m_error.isEmpty()) SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN);
    SSL_free(m_ssl);
}

void TlsEngine::feed(const QByteArray& ciphertext)
{
    if (!ciphertext.isEmpty())
        BIO_write(SSL_get_rbio(m_ssl), ciphertext.constData(), int(ciphertext.size()));
}

TlsEngine::Step TlsEngine::handshake()
{
    if (m_encrypted) return Step::Done;
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_encrypted = true;
        return Step::Done;
    }
    const int why = SSL_get_error(m_ssl, result);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return Step::NeedsMore;
    noteError(result);
    return Step::Failed;
}

bool TlsEngine::resumed() const
{
    return SSL_session_reused(m_ssl) == 1;
}

QByteArray TlsEngine::peerCertificate() const
{
    // In a resumed link this is the certificate of the full handshake, as
    // the session kept it.
    X509* certificate = SSL_get0_peer_certificate(m_ssl);
    if (!certificate) return QByteArray();
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return QByteArray();
    const QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QString TlsEngine::peerFingerprint() const
{
    const QByteArray der = peerCertificate();
    if (der.isEmpty()) return QString();
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
}

bool TlsEngine::readPlain(QByteArray& into)
{
    char buffer[16384];
    for (;;) {
        const int n = SSL_read(m_ssl, buffer, int(sizeof buffer));
        if (n > 0) {
            into.append(buffer, n);
            continue;
        }
        const int why = SSL_get_error(m_ssl, n);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return true;
        if (why == SSL_ERROR_ZERO_RETURN) {
            m_peerClosed = true;
            return true;
        }
        noteError(n);
        return false;
    }
}

void TlsEngine::writePlain(const QByteArray& plain)
{
    // Into memory: it takes all at once.
    if (!plain.isEmpty()) SSL_write(m_ssl, plain.constData(), int(plain.size()));
}

void TlsEngine::close()
{
    if (m_encrypted) SSL_shutdown(m_ssl);
}

QByteArray TlsEngine::takeCiphertext()
{
    BIO* out = SSL_get_wbio(m_ssl);
    const size_t waiting = BIO_ctrl_pending(out);
    QByteArray bytes(qsizetype(waiting), Qt::Uninitialized);
    if (waiting > 0) BIO_read(out, bytes.data(), int(waiting));
    return bytes;
}

qint64 TlsEngine::ciphertextWaiting() const
{
    return qint64(BIO_ctrl_pending(SSL_get_wbio(m_ssl)));
}

void TlsEngine::noteError(int result)
{
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    else
        qsnprintf(text, sizeof text, "TLS error %d", SSL_get_error(m_ssl, result));
    m_error = QString::fromLatin1(text);
    ERR_clear_error();
}
