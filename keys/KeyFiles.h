#pragma once
// A key and its self-signed certificate in two PEM files. Made once: the
// files are written owner-only and never overwritten, so a key that users
// or a server have pinned stays the same across runs.

#include "keys/KeyPair.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <optional>

namespace keys {

struct Identity {
    QSslCertificate certificate;
    QSslKey key;
};

struct KeyFiles {
    QString keyPath;
    QString certificatePath;
    // What make() uses: OpenSSL in this process, or the module that maps it
    // only when a key is made. Without one, make() fails.
    KeyPairMaker maker = nullptr;

    // Reads both files; nothing when either is missing or unusable
    // (*error tells why).
    std::optional<Identity> load(QString* error = nullptr) const;
    // Makes a new P-256 key and a self-signed certificate for commonName
    // with `maker`.
    // Fails, changing nothing, when either file exists already.
    bool make(const QString& commonName, QString* error = nullptr) const;
    // load(), or make() then load() when neither file exists yet. A pair
    // with one file missing is an error, never remade.
    std::optional<Identity> loadOrMake(const QString& commonName, QString* error = nullptr) const;
};

} // namespace keys
