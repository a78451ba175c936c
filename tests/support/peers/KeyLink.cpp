/*
 * Opens one TLS link as a test user and talks over it in requests and answers. The constructor
 * blocks until the handshake is done or 5 seconds pass, and ask() refuses to write unless it
 * succeeded. Answers carry no length here, so silence marks their end.
 */
#include "KeyLink.h"

#include "keys/Fingerprint.h"
#include "keys/OpenSslKeyPair.h"
#include "keys/TlsSocket.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <QTest>

UserKey::UserKey()
{
    id = *keys::KeyFiles{keyPath(), certificatePath(), keys::makeKeyPairWithOpenSsl}.loadOrMake(
        "user");
    fingerprint = keys::fingerprint(id.certificate);
}

KeyLink::KeyLink(quint16 port, const UserKey* key, const QString& host, const QString& from)
{
    if (!from.isEmpty()) m_socket.bind(QHostAddress(from));
    if (key) keys::presentIdentity(m_socket, key->id);
    // The server's certificate is requested but need not verify, so one without a known authority
    // does not stop the handshake.
    m_socket.setPeerVerifyMode(QSslSocket::QueryPeer);
    m_socket.connectToHostEncrypted(host, port);
    encrypted = QTest::qWaitFor([&] { return m_socket.isEncrypted(); }, 5000);
}

QByteArray KeyLink::answer()
{
    QByteArray got;
    if (!QTest::qWaitFor([&] { return m_socket.bytesAvailable() > 0; }, 5000)) return got;
    // Every arrival restarts the 300 ms of silence that ends the answer.
    while (QTest::qWaitFor([&] { return m_socket.bytesAvailable() > 0; }, 300))
        got += m_socket.readAll();
    return got + m_socket.readAll();
}

QByteArray KeyLink::ask(const QByteArray& request)
{
    if (!encrypted) return "no TLS link";
    m_socket.write(request);
    return answer();
}

bool KeyLink::waitClosed(int ms)
{
    return QTest::qWaitFor([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                           ms);
}

QByteArray KeyLink::sendMessage(const QString& recipient, const QByteArray& body)
{
    if (!ask("S" + wire::toWire(recipient)).startsWith('G')) return {};
    // The size goes ahead, and the body follows only after the server's 'g'.
    if (!ask(wire::encodeInt32(qint32(body.size()))).startsWith('g')) return {};
    return ask(body);
}
