#pragma once
// Test parties on private links: a user's key made in a folder of its own,
// and one raw TLS link that presents it (or no certificate at all). Waits
// run the event loop, so an in-process server or client keeps working.

#include "keys/KeyFiles.h"

#include <QSslSocket>
#include <QTemporaryDir>

struct UserKey {
    UserKey();
    QTemporaryDir dir;
    keys::Identity id;
    QString fingerprint;
    QString keyPath() const { return dir.filePath("k.pem"); }
    QString certificatePath() const { return dir.filePath("c.pem"); }
};

class KeyLink {
public:
    // from: the local address to connect from (the system's choice if empty).
    KeyLink(quint16 port, const UserKey* key, const QString& host = QStringLiteral("127.0.0.1"),
            const QString& from = QString());
    bool encrypted = false;

    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    // Sends one request and returns the answer once the link is quiet.
    QByteArray ask(const QByteArray& request);
    bool waitClosed(int ms = 5000);
    // A whole send conversation; the acknowledgment, or empty.
    QByteArray sendMessage(const QString& recipient, const QByteArray& body);

private:
    QByteArray answer();
    QSslSocket m_socket;
};
