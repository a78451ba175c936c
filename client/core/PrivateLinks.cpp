/*
 * Supplies the identity that sockets present and judges the fingerprints that peers present. The
 * key files are loaded or made once and the result is reused. serverCheck and isServerKey build
 * path and name with the same two helpers, so a pin made at connect is the one looked up later.
 */
#include "PrivateLinks.h"

#include "core/CorrespondentPins.h"
#include "core/KeyMaker.h"
#include "core/ProgramFolder.h"

#include <QDir>

PrivateLinks::PrivateLinks(const ProgramFolder& folder) : m_folder(folder.path()) {}

void PrivateLinks::applyTo(SocketControlArray& array)
{
    if (!m_loaded) {
        // Set before the attempt, so a failure is not retried: later calls pass on the same empty
        // identity and error text.
        m_loaded = true;
        QDir().mkpath(m_folder);
        const keys::KeyFiles files{m_folder + QLatin1Char('/') + KeyFile,
                                   m_folder + QLatin1Char('/') + CertificateFile,
                                   &keymaker::makeKeyPair};
        if (auto identity = files.loadOrMake(QStringLiteral("Kestra user"), &m_keyError))
            m_identity = std::make_shared<const keys::Identity>(std::move(*identity));
    }
    array.setPrivateLinks(m_identity, m_keyError);
}

SocketControl::PeerCheck PrivateLinks::serverCheck(const QString& host, quint16 port) const
{
    const QString pins = knownServers();
    const QString name = serverName(host, port);
    // Path and name are captured by value, so the check can be run after this object is gone.
    return [pins, name](const QString& fingerprint) -> std::optional<SocketFailure> {
        PinFile file(pins);
        if (file.see(name, fingerprint) == PinFile::Seen::Changed)
            return socketerrors::make(socketerrors::CertificateChanged);
        return std::nullopt;
    };
}

bool PrivateLinks::isServerKey(const QString& host, quint16 port, const QString& fingerprint) const
{
    const auto pinned = PinFile(knownServers()).pinned(serverName(host, port));
    // Unlike the check above, this only looks and pins nothing.
    return pinned && !fingerprint.isEmpty() && *pinned == fingerprint;
}

QString PrivateLinks::knownServers() const
{
    return m_folder + QLatin1Char('/') + KnownServersFile;
}

QString PrivateLinks::serverName(const QString& host, quint16 port)
{
    return host.trimmed() + QLatin1Char(':') + QString::number(port);
}

PinFile::Seen PrivateLinks::seeSender(const QString& address, const QString& fingerprint)
{
    return CorrespondentPins(m_folder).see(address, fingerprint);
}
