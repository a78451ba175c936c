#pragma once
// The server's command line:
//   kestra-server [options]                      serve
//   kestra-server user add|remove|list [ADDRESS] [--data DIR | --database URL]
//   kestra-server migrate --data DIR --database URL

#include "ServerConfig.h"

#include <QString>
#include <QStringList>

struct ServerCommandLine {
    enum class Mode { Serve, User, Migrate, Help, Error };

    Mode mode = Mode::Serve;
    ServerConfig config;
    QString userAction; // add, remove or list
    QString userAddress;
    QString message; // the help text, or what was wrong

    // arguments as in main's argv, the program name first.
    static ServerCommandLine parse(const QStringList& arguments);
};
