/*
 * Picks the paths of the server's TLS key and certificate, then loads the pair once the checks for
 * its source, operator or data folder, have passed.
 */
#include "ServerIdentity.h"

#include "PrivateFiles.h"
#include "keys/OpenSslKeyPair.h"

namespace ServerIdentity {

keys::KeyFiles filesFor(const ServerConfig& config, const QString& dataDir)
{
    // The certificate setting alone decides: a key path given without it is ignored here.
    if (!config.tlsCertFile.isEmpty())
        return {config.tlsKeyFile, config.tlsCertFile, keys::makeKeyPairWithOpenSsl};
    return {dataDir + QLatin1Char('/') + QLatin1String(KeyFileName),
            dataDir + QLatin1Char('/') + QLatin1String(CertificateFileName),
            keys::makeKeyPairWithOpenSsl};
}

std::optional<keys::Identity> load(const ServerConfig& config, const QString& dataDir,
                                   QString* error)
{
    const keys::KeyFiles files = filesFor(config, dataDir);
    if (!config.tlsCertFile.isEmpty()) {
        if (const auto exposed = PrivateFiles::exposedKeyFile(files.keyPath, "--tls-key")) {
            if (error) *error = *exposed;
            return std::nullopt;
        }
        // Not loadOrMake: a pair is made only in the data folder, never at the operator's paths.
        return files.load(error);
    }
    QString why;
    // Checked before loadOrMake, so no key is made in a folder that fails.
    if (!PrivateFiles::ownerOnlyFolder(dataDir, &why) ||
        !PrivateFiles::ownerOnlyFiles({files.keyPath, files.certificatePath}, &why)) {
        if (error) *error = why;
        return std::nullopt;
    }
    return files.loadOrMake(QStringLiteral("Kestra voice-mail server"), error);
}

} // namespace ServerIdentity
