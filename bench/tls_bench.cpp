// Private links against plain ones, side by side in one run, both through
// the real reference server (as a process) over loopback: the login, the
// send and the retrieval of 2.6 MB through the client's flows, and the
// server's logins per second with 1,000 clients at a time, each link's TLS
// handshake included. Prints markdown table rows:
// | measure | TLS | plain | ratio | goal | result |.
//
// Needs KESTRA_BIN_DIR (where kestra-server is) and descriptors for 2,000
// links (ulimit -n 4096). Not a test.

#include "BenchFlows.h"
#include "ClientFixture.h"
#include "FakeServer.h"
#include "KeyLink.h"
#include "ServerProcess.h"
#include "core/FrmClient.h"
#include "core/ProcessEnd.h"
#include "keys/TlsSocket.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace benchflows;

namespace {
constexpr int Repeats = 5;
constexpr int LoginSlots = 1000;
constexpr int Logins = 5000;

struct Figures {
    double login = -1, send = -1, sendData = -1, retrieve = -1, loginsPerSecond = -1;
    double serverCpuPerLogin = -1; // ms
    int lost = 0;
};

// User plus system time of a process so far, in ms.
double cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold blanks: utime is the
    // 14th field of the line, stime the 15th.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (f.value(11).toDouble() + f.value(12).toDouble()) * 1000.0 /
           double(sysconf(_SC_CLK_TCK));
}
// Logins from `LoginSlots` clients at a time, each on a new link, until
// `Logins` have been answered. The clients run in this process, so on a
// small machine they share the processor with the server.
double loginRate(quint16 port, const keys::Identity* identity, int* lost)
{
    int started = 0, finished = 0, admitted = 0;
    std::function<void()> next = [&] {
        if (started >= Logins) return;
        const QByteArray request = "Lload" + QByteArray::number(started++ % LoginSlots) + "@b.org";
        QTcpSocket* socket = identity ? new QSslSocket : new QTcpSocket;
        auto reply = std::make_shared<QByteArray>();
        auto finish = [&, socket](bool ok) {
            if (socket->property("done").toBool()) return;
            socket->setProperty("done", true);
            ++finished;
            if (ok) ++admitted;
            socket->abort();
            socket->deleteLater();
            next();
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reply, finish] {
            *reply += socket->readAll();
            if (reply->contains("No Messages") || reply->contains("\r\n"))
                finish(!reply->startsWith("REFUSED"));
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [finish] { finish(false); });
        if (identity) {
            auto* ssl = static_cast<QSslSocket*>(socket);
            keys::presentIdentity(*ssl, *identity);
            QObject::connect(ssl, &QSslSocket::encrypted, ssl,
                             [ssl, request] { ssl->write(request); });
            ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        } else {
            QObject::connect(socket, &QTcpSocket::connected, socket,
                             [socket, request] { socket->write(request); });
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
    };
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < LoginSlots; ++i)
        next();
    waitUntil([&] { return finished == Logins; }, 300000);
    *lost = Logins - admitted;
    return admitted / (double(t.nsecsElapsed()) / 1e9);
}

bool measure(bool tls, Figures& f)
{
    ServerProcess server;
    server.setPagerPort(closedLoopbackPort());
    // The load comes from one address.
    // Every login's account is new and comes from loopback.
    QStringList options{
        "--max-connections",          "2000",   "--max-connections-per-address", "2000",
        "--new-accounts-per-address", "1000000"};
    if (tls) options << "--tls";
    server.setExtraArguments(options);
    if (!server.start()) {
        std::fprintf(stderr, "cannot start kestra-server: %s\n", qPrintable(server.errorString()));
        return false;
    }
    ClientFixture alice(server.port(), Alice);
    ClientFixture bob(server.port(), Bob);
    alice.ctx().server.tls = tls;
    bob.ctx().server.tls = tls;
    alice.start();
    bob.start();
    if (!loggedIn(alice.w()) || !loggedIn(bob.w())) return false;

    std::vector<double> login, send, sendData, retrieve;
    for (int i = 0; i < Repeats; ++i)
        login.push_back(relogin(alice));
    const QByteArray bytes = messageOf(2600 * 1024);
    for (int i = 0; i < Repeats; ++i) {
        const UploadTimes u = upload(alice, bytes);
        send.push_back(u.total);
        sendData.push_back(u.data);
    }
    relogin(bob);
    for (int i = 0; i < Repeats; ++i)
        retrieve.push_back(download(bob, bytes));
    f.login = median(login);
    f.send = median(send);
    f.sendData = median(sendData);
    f.retrieve = median(retrieve);

    UserKey key; // one key owns every load address
    const double cpuBefore = cpuMs(server.pid());
    f.loginsPerSecond = loginRate(server.port(), tls ? &key.id : nullptr, &f.lost);
    f.serverCpuPerLogin = (cpuMs(server.pid()) - cpuBefore) / double(Logins);
    return true;
}

void row(const char* what, double tls, double plain)
{
    std::printf("| %s | %.1f | %.1f | %.2fx | reported | - |\n", what, tls, plain,
                plain > 0 ? tls / plain : 0.0);
}
} // namespace

static int runBench(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Figures tls, plain;
    if (!measure(false, plain) || !measure(true, tls)) return 1;
    row("TLS vs plain: login, Reconnect to the filled list (ms)", tls.login, plain.login);
    row("TLS vs plain: send 2600 KB, click to acknowledgment (ms)", tls.send, plain.send);
    row("TLS vs plain: send 2600 KB, first block to acknowledgment (ms)", tls.sendData,
        plain.sendData);
    row("TLS vs plain: retrieve 2600 KB, click to file complete (ms)", tls.retrieve,
        plain.retrieve);
    std::printf("| TLS vs plain: server logins per second, %d clients at a time, handshakes "
                "included (%d logins; lost: %d TLS, %d plain) | %.0f | %.0f | %.2fx | reported "
                "| - |\n",
                LoginSlots, Logins, tls.lost, plain.lost, tls.loginsPerSecond,
                plain.loginsPerSecond,
                plain.loginsPerSecond > 0 ? tls.loginsPerSecond / plain.loginsPerSecond : 0.0);
    row("TLS vs plain: server CPU per login, handshake included (ms)", tls.serverCpuPerLogin,
        plain.serverCpuPerLogin);
    return 0;
}

// Ends as the client program does: the windows here load its sound stack.
int main(int argc, char** argv)
{
    endProcess(runBench(argc, argv));
}
