// The sealing module: libsodium and OpenSSL for sealed voice mail, loaded by
// the client the first time it seals or opens a message on a private link.

#include "sealing/SealingApi.h"

extern "C" Q_DECL_EXPORT const sealing::Api* kestraSealingApi()
{
    return &sealing::api();
}
