#pragma once
// Where the voice-mail server is reached, and the pager's own port: read
// from server.ini in the program folder (QSettings INI). The defaults are
// the service's fixed values. The address may be a host name, looked up at
// each connect.

#include "core/ServerAddressRules.h"

#include <QHostAddress>
#include <QString>

struct ServerSettings {
    QString address = serveraddress::DefaultAddress;
    quint16 port = serveraddress::DefaultPort;
    quint16 pagerPort = 3201;
    QHostAddress bindAddress; // null: any
    // Empty, or the first value of server.ini that cannot be used, said for
    // the link status: the client then does not connect rather than reach
    // some other server.
    QString problem;
    // Its key words for the link status box ("server.ini: port unusable").
    QString problemBrief;
    bool tls = false; // private links (tls=on)

    static ServerSettings load(const QString& iniPath);
};
