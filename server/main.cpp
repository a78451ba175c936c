// kestra-server: the reference voice-mail server (see docs/server.md).

#include "MailServer.h"
#include "MailStore.h"
#include "ServerCommandLine.h"
#include "UserAdmin.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestra-server"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss} %{message}"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const ServerCommandLine cmd = ServerCommandLine::parse(QCoreApplication::arguments());
    switch (cmd.mode) {
    case ServerCommandLine::Mode::Help:
        out << cmd.message;
        return 0;
    case ServerCommandLine::Mode::Error:
        err << cmd.message << "\n";
        return 2;
    case ServerCommandLine::Mode::User: {
        const QString dir =
            cmd.config.dataDir.isEmpty() ? MailStore::defaultDataDir() : cmd.config.dataDir;
        return UserAdmin::run(dir, cmd.userAction, cmd.userAddress, out, err);
    }
    case ServerCommandLine::Mode::Serve:
        break;
    }

    MailServer server(cmd.config);
    if (!server.start()) {
        err << server.errorString() << "\n";
        return 1;
    }
    // SIGINT/SIGTERM end the process as they come: every acknowledged
    // message is already committed, and SQLite recovers its journal.
    return app.exec();
}
