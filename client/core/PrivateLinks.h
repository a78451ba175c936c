#pragma once
// The client's side of private links (server.ini: tls=on): its key and
// self-signed certificate, made on first use in the program folder and
// presented on every link; the server's certificate pinned on the first
// connect; the keys first seen for each paging address.

#include "core/PinFile.h"
#include "core/SocketControl.h"
#include "keys/KeyFiles.h"

#include <memory>

class ProgramFolder;
class SocketControlArray;

class PrivateLinks {
public:
    static inline const QString KeyFile = QStringLiteral("kestra-key.pem");
    static inline const QString CertificateFile = QStringLiteral("kestra-cert.pem");
    static inline const QString KnownServersFile = QStringLiteral("known-servers.txt");
    // The encryption key pair of sealed voice mail, beside the identity key.
    static inline const QString SealingKeyFile = QStringLiteral("kestra-sealing.key");

    explicit PrivateLinks(const ProgramFolder& folder);

    // Turns private links on for the array, making the key on first use.
    void applyTo(SocketControlArray& array);
    // Trust on first use: the first certificate seen for host:port is kept;
    // another one later stops the link.
    SocketControl::PeerCheck serverCheck(const QString& host, quint16 port) const;
    // Whether a key is the one pinned for the server at host:port (false
    // while none is pinned).
    bool isServerKey(const QString& host, quint16 port, const QString& fingerprint) const;
    // The key a page arrived with, against the one first seen for its sender.
    PinFile::Seen seeSender(const QString& address, const QString& fingerprint);
    QString sealingKeyPath() const { return m_folder + QLatin1Char('/') + SealingKeyFile; }
    // The folder that holds the pins of other users' keys (CorrespondentPins).
    const QString& folder() const { return m_folder; }

private:
    QString knownServers() const;
    static QString serverName(const QString& host, quint16 port);

    QString m_folder;
    std::shared_ptr<const keys::Identity> m_identity;
    QString m_keyError;
    bool m_loaded = false;
};
