#include "KeyMaker.h"

#include "core/ModulePath.h"
#include "keys/KeyMakerModule.h"

#include <QLibrary>

namespace keymaker {

std::optional<keys::KeyPairPem> makeKeyPair(const QString& commonName)
{
    // Loaded once and kept: the module is small and unloading OpenSSL is
    // not safe while Qt's TLS backend may share it.
    static const keys::KeyPairMaker maker = []() -> keys::KeyPairMaker {
        QLibrary library(modulePath(QStringLiteral("libkestra_keymaker.so")));
        const auto entry =
            reinterpret_cast<keys::KeyMakerEntry>(library.resolve(keys::KeyMakerEntryName));
        if (!entry) {
            qWarning("No key maker: %s", qPrintable(library.errorString()));
            return nullptr;
        }
        return entry();
    }();
    return maker ? maker(commonName) : std::nullopt;
}

} // namespace keymaker
