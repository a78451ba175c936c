// kestra-server: the reference voice-mail server (see docs/server.md).

#include "EpollEventDispatcher.h"
#include "MailServer.h"
#include "PrivateFiles.h"
#include "ServerCommandLine.h"
#include "ServerIdentity.h"
#include "ServerLog.h"
#include "StoreFactory.h"
#include "StoreMigration.h"
#include "UserAdmin.h"
#include "keys/Fingerprint.h"

#include <QCoreApplication>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

// Each link and each notice link is a descriptor: raise the soft limit
// (often 1024) towards what --max-connections and the notices ask for, as
// far as the hard limit allows. --max-connections caps every link the
// server holds, TLS links still in their handshake included; a link over it
// holds its descriptor only until it is closed, at once. The log says how
// it went: a sandbox (the service's hardening, a container) may forbid it.
void allowDescriptorsFor(const ServerConfig& config)
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        const int error = errno; // before the log's own calls change it
        qCWarning(lcServer).noquote()
            << "open-file limit unknown:" << QString::fromLocal8Bit(strerror(error));
        return;
    }
    const rlim_t others = 192; // the store, the listener, the log
    const rlim_t wanted =
        rlim_t(config.maxConnections) + rlim_t(config.maxNoticesInFlight) + others;
    const rlim_t before = limit.rlim_cur;
    if (before >= wanted) {
        qCInfo(lcServer).noquote()
            << QStringLiteral("open-file limit %1, enough for %2").arg(before).arg(wanted);
        return;
    }
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        const int error = errno;
        qCWarning(lcServer).noquote() << QStringLiteral("open-file limit stays at %1: raising it "
                                                        "to %2 failed: %3")
                                             .arg(before)
                                             .arg(limit.rlim_cur)
                                             .arg(QString::fromLocal8Bit(strerror(error)));
        return;
    }
    if (limit.rlim_cur < wanted)
        qCWarning(lcServer).noquote()
            << QStringLiteral("open-file limit raised from %1 to the hard limit %2, short of %3")
                   .arg(before)
                   .arg(limit.rlim_cur)
                   .arg(wanted);
    else
        qCInfo(lcServer).noquote()
            << QStringLiteral("open-file limit raised from %1 to %2").arg(before).arg(wanted);
#else
    Q_UNUSED(config);
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    // Neither of Qt's own event loops holds many links well: the GLib one
    // finds a link's socket notifier by walking a list of all of them, the
    // plain Unix one polls all of them on every round.
    installEpollEventDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestra-server"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss} %{message}"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    // The store, its logs, a key made here: nothing this program writes is
    // for other users, whatever umask it was started with.
    PrivateFiles::ownerOnlyFromNowOn();
    const ServerCommandLine cmd = ServerCommandLine::parse(QCoreApplication::arguments());
    switch (cmd.mode) {
    case ServerCommandLine::Mode::Help:
        out << cmd.message;
        return 0;
    case ServerCommandLine::Mode::Error:
        err << cmd.message << "\n";
        return 2;
    case ServerCommandLine::Mode::User:
        return UserAdmin::run(cmd.config, cmd.userAction, cmd.userAddress, cmd.userKey, out, err);
    case ServerCommandLine::Mode::Migrate:
        return StoreMigration::run(StoreFactory::dataDirOf(cmd.config), cmd.config.databaseUrl, out,
                                   err);
    case ServerCommandLine::Mode::Fingerprint: {
        QString why;
        const auto identity =
            ServerIdentity::load(cmd.config, StoreFactory::dataDirOf(cmd.config), &why);
        if (!identity) {
            err << why << "\n";
            return 2;
        }
        out << keys::fingerprint(identity->certificate) << "\n";
        return 0;
    }
    case ServerCommandLine::Mode::Serve:
        break;
    }

    allowDescriptorsFor(cmd.config);
    MailServer server(cmd.config);
    if (!server.start()) {
        err << server.errorString() << "\n";
        return 1;
    }
    // SIGINT/SIGTERM end the process as they come: every acknowledged
    // message is already committed, and SQLite recovers its journal.
    return app.exec();
}
