#pragma once
// The client makes its key once, on its first private link, and OpenSSL is
// needed for nothing else (the links themselves go through Qt's TLS
// backend, loaded by Qt when used). So key making lives in a module loaded
// at that moment: a client that never makes a key never maps OpenSSL's
// library.

#include "keys/KeyPair.h"

namespace keymaker {

// A key pair made by the module; nothing when the module cannot be loaded
// (with a warning saying why) or cannot make one.
std::optional<keys::KeyPairPem> makeKeyPair(const QString& commonName);

} // namespace keymaker
