#pragma once
// The sealing module (libkestra_sealing.so: libsodium and OpenSSL) is
// loaded the first time the client seals or opens a message on a private
// link, so that plain links never map either library.

#include "sealing/SealingApi.h"

namespace sealingloader {

// The module's table; nothing when it cannot be loaded (with a warning
// saying why). Loaded once and kept.
const sealing::Api* api();

} // namespace sealingloader
