/*
 * Carries bytes between a socket and a session, directly on a plain link and through a TLS engine
 * once startServerTls() has set one. Ciphertext that arrives during the handshake is gathered for
 * steps that go to the runner one at a time and report back to onHandshakeStep(). After that it is
 * decrypted into m_plain, which readAll() empties. Outgoing plaintext goes into the engine, and
 * its ciphertext straight on to the socket.
 */
#include "LinkTransport.h"

#include "TlsEngine.h"

#include <QPointer>

LinkTransport::LinkTransport(QTcpSocket* socket, QObject* parent)
    : QObject(parent), m_socket(socket)
{
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &LinkTransport::onSocketReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &LinkTransport::bytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &LinkTransport::disconnected);
}

LinkTransport::~LinkTransport() = default;

void LinkTransport::startServerTls(std::shared_ptr<TlsEngine> engine, HandshakeRunner& runner)
{
    m_engine = std::move(engine);
    m_runner = &runner;
    m_handshaking = true;
    onSocketReadyRead(); // what came already
}

bool LinkTransport::isEncrypted() const
{
    // During the handshake the engine may be on a worker thread: not asked.
    return !m_handshaking && m_engine && m_engine->isEncrypted();
}

std::optional<QString> LinkTransport::peerKey() const
{
    if (!m_engine) return std::nullopt;
    return m_engine->peerFingerprint();
}

QByteArray LinkTransport::peerCertificate() const
{
    return m_engine ? m_engine->peerCertificate() : QByteArray();
}

bool LinkTransport::isResumed() const
{
    return m_engine && m_engine->resumed();
}

void LinkTransport::onSocketReadyRead()
{
    if (!m_engine) {
        Q_EMIT readyRead();
        return;
    }
    const QByteArray in = m_socket->readAll();
    if (m_handshaking) {
        // Counts everything received during the handshake, not just what is waiting, so sending in
        // small pieces gains a peer nothing: 131072 bytes in all pass, one more fails.
        m_handshakeBytes += in.size();
        if (m_handshakeBytes > MaxHandshakeInput) {
            m_handshaking = false;
            Q_EMIT handshakeFailed(
                QStringLiteral("more than %1 bytes of handshake").arg(MaxHandshakeInput));
            return;
        }
        m_handshakeInput += in;
        stepHandshake();
        return;
    }
    if (in.isEmpty()) return;
    m_engine->feed(in);
    const qsizetype before = m_plain.size();
    const bool sound = m_engine->readPlain(m_plain);
    sendCiphertext(); // an answer to the peer's own records, if any
    if (!sound) {
        // A forged or broken record: nothing after it can be trusted.
        m_socket->abort();
        return;
    }
    // A record still incomplete adds no plaintext, so the session is not woken for it.
    if (m_plain.size() > before) Q_EMIT readyRead();
}

void LinkTransport::stepHandshake()
{
    // One step at a time may use the engine. Input that arrives meanwhile stays queued and goes
    // into the next step in one piece.
    if (m_stepRunning || m_handshakeInput.isEmpty()) return;
    m_stepRunning = true;
    // The link may be deleted before the step reports back; the guarded pointer is then null and
    // the outcome is dropped.
    QPointer<LinkTransport> self(this);
    m_runner->step(m_engine, std::exchange(m_handshakeInput, {}),
                   [self](HandshakeRunner::Outcome outcome) {
                       if (self) self->onHandshakeStep(std::move(outcome));
                   });
}

void LinkTransport::onHandshakeStep(HandshakeRunner::Outcome outcome)
{
    m_stepRunning = false;
    if (!m_handshaking) return; // given up meanwhile
    if (!outcome.ciphertext.isEmpty()) m_socket->write(outcome.ciphertext);
    switch (outcome.step) {
    case TlsEngine::Step::NeedsMore:
        stepHandshake(); // what came meanwhile
        return;
    case TlsEngine::Step::Failed:
        m_handshaking = false;
        Q_EMIT handshakeFailed(m_engine->error());
        return;
    case TlsEngine::Step::Done:
        break;
    }
    m_handshaking = false;
    // Plaintext from the last step goes in before later records are decrypted, which keeps the
    // byte order. No readyRead is emitted for it here: after handshakeFinished the session finds
    // it through bytesAvailable().
    m_plain += outcome.plain;
    if (outcome.plainBroken) {
        Q_EMIT handshakeFailed(m_engine->error());
        return;
    }
    // Records that came while the last step ran.
    if (!m_handshakeInput.isEmpty()) {
        m_engine->feed(std::exchange(m_handshakeInput, {}));
        if (!m_engine->readPlain(m_plain)) {
            Q_EMIT handshakeFailed(m_engine->error());
            return;
        }
    }
    Q_EMIT handshakeFinished(m_engine->resumed());
}

qint64 LinkTransport::bytesAvailable() const
{
    return m_engine ? m_plain.size() : m_socket->bytesAvailable();
}

QByteArray LinkTransport::readAll()
{
    return m_engine ? std::exchange(m_plain, {}) : m_socket->readAll();
}

void LinkTransport::write(const QByteArray& bytes)
{
    if (!m_engine) {
        m_socket->write(bytes);
        return;
    }
    if (!isEncrypted()) return; // nothing goes out in the clear
    m_engine->writePlain(bytes);
    sendCiphertext();
}

void LinkTransport::sendCiphertext()
{
    const QByteArray out = m_engine->takeCiphertext();
    if (!out.isEmpty()) m_socket->write(out);
}

qint64 LinkTransport::bytesToWrite() const
{
    // The engine's output is handed to the socket as it is made; what the
    // socket still holds has not left.
    return m_socket->bytesToWrite() + (m_engine ? m_engine->ciphertextWaiting() : 0);
}

void LinkTransport::disconnectFromHost()
{
    if (isEncrypted()) {
        // The closing alert has to be written before the socket starts to close, since the socket
        // still sends what was queued by then.
        m_engine->close();
        sendCiphertext();
    }
    m_socket->disconnectFromHost();
}

void LinkTransport::abort()
{
    // A step still running is ignored when it reports back, because onHandshakeStep() returns once
    // this is false.
    m_handshaking = false;
    m_socket->abort();
}
