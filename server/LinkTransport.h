#pragma once
// The link a session talks through: a TCP socket, and on a private link
// the TLS engine between it and the session. Its calls are those of a
// QTcpSocket, with one difference that the output bounds rest on:
// bytesToWrite() counts every byte not yet handed to the network, the
// ciphertext made of what was written included, so a peer that reads
// nothing holds no more on a private link than on a plain one, and a
// message whose bytes have all left is really out.
//
// A TLS link starts plain (the listener looks at its first byte), then
// runs its handshake (startServerTls) with the key work on the handshake
// runner's threads, and says how it ended: handshakeFinished or
// handshakeFailed (what counts handshakes would listen there).

#include "HandshakeRunner.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <memory>
#include <optional>

class TlsEngine;

class LinkTransport : public QObject {
    Q_OBJECT
public:
    // Takes the socket (it becomes this link's child).
    explicit LinkTransport(QTcpSocket* socket, QObject* parent = nullptr);
    ~LinkTransport() override;

    // Most a peer may send before its handshake is through.
    static constexpr qint64 MaxHandshakeInput = 128 * 1024;

    void startServerTls(std::shared_ptr<TlsEngine> engine, HandshakeRunner& runner);
    bool isEncrypted() const;
    // On a private link the fingerprint of the client's certificate (empty
    // when it presented none); nothing on a plain link.
    std::optional<QString> peerKey() const;
    // The client's certificate (DER) on a private link; empty otherwise.
    QByteArray peerCertificate() const;
    bool isResumed() const;

    QTcpSocket& socket() { return *m_socket; }
    QHostAddress peerAddress() const { return m_socket->peerAddress(); }
    quint16 peerPort() const { return m_socket->peerPort(); }
    qintptr socketDescriptor() const { return m_socket->socketDescriptor(); }
    void setSocketOption(QAbstractSocket::SocketOption option, const QVariant& value)
    {
        m_socket->setSocketOption(option, value);
    }

    qint64 bytesAvailable() const;
    QByteArray readAll();
    void write(const QByteArray& bytes);
    qint64 bytesToWrite() const;
    // Sends what is queued (and on TLS the closing alert), then closes.
    void disconnectFromHost();
    void abort();

Q_SIGNALS:
    void readyRead();
    void bytesWritten(qint64 bytes);
    void disconnected();
    void handshakeFinished(bool resumed);
    void handshakeFailed(const QString& why);

private:
    void onSocketReadyRead();
    void stepHandshake();
    void onHandshakeStep(HandshakeRunner::Outcome outcome);
    void sendCiphertext();

    QTcpSocket* m_socket;
    std::shared_ptr<TlsEngine> m_engine;
    HandshakeRunner* m_runner = nullptr;
    bool m_handshaking = false;
    bool m_stepRunning = false;
    qint64 m_handshakeBytes = 0;
    QByteArray m_handshakeInput;
    QByteArray m_plain; // decrypted, not yet read
};
