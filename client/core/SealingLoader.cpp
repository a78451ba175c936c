/*
 * Resolves the module's entry function on the first call and keeps the table pointer in a function
 * static for later callers.
 */
#include "SealingLoader.h"

#include "core/ModulePath.h"

#include <QLibrary>

namespace sealingloader {

const sealing::Api* api()
{
    // Never unloaded: OpenSSL may be shared with Qt's TLS backend.
    static const sealing::Api* const table = []() -> const sealing::Api* {
        QLibrary library(modulePath(QStringLiteral("libkestra_sealing.so")));
        const auto entry =
            reinterpret_cast<sealing::ApiEntry>(library.resolve(sealing::ApiEntryName));
        if (!entry) {
            qWarning("No sealing: %s", qPrintable(library.errorString()));
            // The null is kept too, so a failed load is not tried again.
            return nullptr;
        }
        return entry();
    }();
    return table;
}

} // namespace sealingloader
