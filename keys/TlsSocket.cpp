#include "TlsSocket.h"

#include <QSslConfiguration>
#include <QSslEllipticCurve>

namespace keys {

void presentIdentity(QSslSocket& socket, const Identity& identity)
{
    QSslConfiguration config = socket.sslConfiguration();
    config.setLocalCertificate(identity.certificate);
    config.setPrivateKey(identity.key);
    config.setPeerVerifyMode(QSslSocket::QueryPeer);
    // No certificate authority is consulted (keys are pinned or bound), so
    // the system's roots are not loaded for the link.
    config.setCaCertificates({});
    // X25519 first, whatever the system's configuration puts first (here
    // P-384, whose generic code costs both sides some 2 ms a handshake),
    // and the key share sent with the first hello is of the first.
    config.setEllipticCurves({QSslEllipticCurve::fromShortName(QStringLiteral("X25519")),
                              QSslEllipticCurve::fromShortName(QStringLiteral("prime256v1"))});
    socket.setSslConfiguration(config);
}

QSslSocket* acceptedSocket(qintptr handle, QObject* parent)
{
    auto* socket = new QSslSocket(parent);
    if (socket->setSocketDescriptor(handle)) return socket;
    delete socket;
    return nullptr;
}

} // namespace keys
