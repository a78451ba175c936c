#include "TlsSocket.h"

namespace keys {

void presentIdentity(QSslSocket& socket, const Identity& identity)
{
    socket.setLocalCertificate(identity.certificate);
    socket.setPrivateKey(identity.key);
    socket.setPeerVerifyMode(QSslSocket::QueryPeer);
}

QSslSocket* acceptedSocket(qintptr handle, QObject* parent)
{
    auto* socket = new QSslSocket(parent);
    if (socket->setSocketDescriptor(handle)) return socket;
    delete socket;
    return nullptr;
}

} // namespace keys
