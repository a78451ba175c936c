// The key maker module: OpenSSL's key making, loaded by the client only when
// it makes its key (once, on its first private link).

#include "KeyMakerModule.h"
#include "OpenSslKeyPair.h"

extern "C" Q_DECL_EXPORT keys::KeyPairMaker kestraKeyPairMaker()
{
    return &keys::makeKeyPairWithOpenSsl;
}
