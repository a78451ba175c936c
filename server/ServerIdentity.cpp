/*
 * Finds and loads the server's TLS key and certificate. A certificate named in the config selects
 * the operator's pair, which is loaded but never made; otherwise the pair in the data folder is
 * used, and made when missing.
 */
#include "ServerIdentity.h"

#include "keys/OpenSslKeyPair.h"

#include <QDir>
#include <QFile>

namespace ServerIdentity {

keys::KeyFiles filesFor(const ServerConfig& config, const QString& dataDir)
{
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
    if (!config.tlsCertFile.isEmpty()) return files.load(error);
    // Owner-only access is set just on a folder made here; an existing one keeps its permissions.
    if (!QDir(dataDir).exists()) {
        QDir().mkpath(dataDir);
        QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return files.loadOrMake(QStringLiteral("Kestra voice-mail server"), error);
}

} // namespace ServerIdentity
