#pragma once
// The one way both programs set up a TLS socket: present our identity, ask
// for the peer's certificate but judge it by its fingerprint (pinned or
// bound), not by a certificate authority, since every key is self-signed.

#include "keys/KeyFiles.h"

#include <QSslSocket>

namespace keys {

void presentIdentity(QSslSocket& socket, const Identity& identity);
// A socket for a connection a listener has just taken, still plain so its
// first byte can be looked at; null when the descriptor cannot be used.
QSslSocket* acceptedSocket(qintptr handle, QObject* parent);

} // namespace keys
