/*
 * Loads an identity from a key file and a certificate file, or first has the maker produce the
 * pair and stores it. loadOrMake calls make only when both files are absent and, unless that
 * fails, ends in load, so a fresh pair is parsed from disk just like an old one. Failures give an
 * empty or false result, with the reason in the caller's optional error string.
 */
#include "KeyFiles.h"

#include "keys/OwnerOnlyFile.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace keys {
namespace {

void setError(QString* error, const QString& text)
{
    if (error) *error = text;
}

} // namespace

std::optional<Identity> KeyFiles::load(QString* error) const
{
    QFile keyFile(keyPath);
    QFile certFile(certificatePath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot read %1 and %2").arg(keyPath, certificatePath));
        return std::nullopt;
    }
    const QByteArray keyPem = keyFile.readAll();
    Identity id;
    id.certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // QSslKey must be told the algorithm beforehand, so each is tried in turn: an RSA file gives a
    // null key for Ec and is read on the second pass.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        id.key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!id.key.isNull()) break;
    }
    if (id.certificate.isNull() || id.key.isNull()) {
        setError(error, QStringLiteral("%1 or %2 holds no usable key or certificate")
                            .arg(keyPath, certificatePath));
        return std::nullopt;
    }
    return id;
}

bool KeyFiles::make(const QString& commonName, QString* error) const
{
    if (QFileInfo::exists(keyPath) || QFileInfo::exists(certificatePath)) {
        setError(error, QStringLiteral("%1 or %2 exists already").arg(keyPath, certificatePath));
        return false;
    }
    const std::optional<KeyPairPem> pair = maker ? maker(commonName) : std::nullopt;
    if (!pair) {
        setError(error, QStringLiteral("cannot make a key"));
        return false;
    }
    // The key goes first. If the certificate then fails, the key is removed again, since a lone
    // key would make a later make() refuse.
    if (!writeNewOwnerOnly(keyPath, pair->key, error)) return false;
    if (!writeNewOwnerOnly(certificatePath, pair->certificate, error)) {
        ::unlink(QFile::encodeName(keyPath).constData());
        return false;
    }
    return true;
}

std::optional<Identity> KeyFiles::loadOrMake(const QString& commonName, QString* error) const
{
    if (!QFileInfo::exists(keyPath) && !QFileInfo::exists(certificatePath) &&
        !make(commonName, error))
        return std::nullopt;
    return load(error);
}

} // namespace keys
