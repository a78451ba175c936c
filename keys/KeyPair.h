#pragma once
// A new key and its self-signed certificate, in PEM, before they are written
// to their files.

#include <QByteArray>
#include <QString>
#include <optional>

namespace keys {

struct KeyPairPem {
    QByteArray key;
    QByteArray certificate;
};

// Makes a P-256 key and a self-signed certificate for commonName; nothing
// when it cannot.
using KeyPairMaker = std::optional<KeyPairPem> (*)(const QString& commonName);

} // namespace keys
