#pragma once
// Key pairs made with OpenSSL in this process. The server links it; the
// client reaches it through the key maker module, so that a client that
// never makes a key never maps OpenSSL's library.

#include "keys/KeyPair.h"

namespace keys {

std::optional<KeyPairPem> makeKeyPairWithOpenSsl(const QString& commonName);

} // namespace keys
