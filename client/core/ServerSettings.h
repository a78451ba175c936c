#pragma once
// Where the voice-mail server is reached, and the pager's own port: read
// from server.ini in the program folder (QSettings INI). The defaults are
// the service's fixed values.

#include <QHostAddress>
#include <QString>

struct ServerSettings {
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 3300;
    quint16 pagerPort = 3201;
    QHostAddress bindAddress; // null: any
    bool tls = false;         // private links (tls=on)

    static ServerSettings load(const QString& iniPath);
};
