#pragma once
// The server's command line:
//   kestra-server [options]                      serve
//   kestra-server user add|remove|list [ADDRESS] [--data DIR | --database URL]
//   kestra-server user add ADDRESS --key FINGERPRINT
//   kestra-server user rebind ADDRESS
//   kestra-server migrate --data DIR --database URL
//   kestra-server fingerprint [--data DIR | --tls-cert FILE --tls-key FILE]

#include "ServerConfig.h"

#include <QString>
#include <QStringList>

struct ServerCommandLine {
    enum class Mode { Serve, User, Migrate, Fingerprint, Help, Error };

    Mode mode = Mode::Serve;
    ServerConfig config;
    QString userAction; // add, remove or list
    QString userAddress;
    QString userKey; // user add --key: the canonical fingerprint
    QString message; // the help text, or what was wrong

    // arguments as in main's argv, the program name first.
    static ServerCommandLine parse(const QStringList& arguments);
};
