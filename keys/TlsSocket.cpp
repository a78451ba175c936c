#include "TlsSocket.h"

#include <QSslConfiguration>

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
