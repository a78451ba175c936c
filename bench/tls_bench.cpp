// Private links against plain ones, side by side in one run, both through
// the real reference server (as a process) over loopback: the login, the
// send and the retrieval of 2.6 MB through the client's flows, and the
// server's logins per second with 1,000 clients at a time, each link's TLS
// handshake included (full, and resumed from a session ticket); then TLS
// logins under a flood of handshake attempts from other addresses.
// Prints markdown table rows:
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
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

using namespace benchflows;

namespace {
constexpr int Repeats = 5;
constexpr int LoginSlots = 1000;
constexpr int Logins = 5000;

// One load run: logins a second, and the server's CPU per login (ms), of
// the whole process and of its event thread alone.
struct Load {
    double perSecond = -1, cpu = -1, eventThreadCpu = -1;
    int lost = 0;
    int resumedLinks = 0; // as the server's log tells
};

struct Figures {
    double login = -1, send = -1, sendData = -1, retrieve = -1;
    Load load, resumed;
};

// User plus system time of a process (or of one of its threads) so far, in ms.
double cpuMs(qint64 pid, qint64 thread = 0)
{
    QFile stat(thread ? QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(thread)
                      : QStringLiteral("/proc/%1/stat").arg(pid));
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
// With `sessions` (one a slot), each client slot keeps the session of its
// last link and offers it on its next, as the client program does.
double loginRate(quint16 port, const keys::Identity* identity, std::vector<QByteArray>* sessions,
                 int* lost)
{
    const bool resume = sessions != nullptr;
    int started = 0, finished = 0, admitted = 0;
    std::function<void()> next = [&] {
        if (started >= Logins) return;
        const int slot = started++ % LoginSlots;
        const QByteArray request = "Lload" + QByteArray::number(slot) + "@b.org";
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
            if (resume) {
                QSslConfiguration config = ssl->sslConfiguration();
                config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
                config.setSessionTicket((*sessions)[slot]);
                ssl->setSslConfiguration(config);
                QObject::connect(ssl, &QSslSocket::newSessionTicketReceived, ssl,
                                 [ssl, sessions, slot] {
                                     (*sessions)[slot] = ssl->sslConfiguration().sessionTicket();
                                 });
            }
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

Load measureLoad(const ServerProcess& server, const keys::Identity* identity,
                 std::vector<QByteArray>* sessions = nullptr)
{
    Load load;
    const double before = cpuMs(server.pid()), threadBefore = cpuMs(server.pid(), server.pid());
    load.perSecond = loginRate(server.port(), identity, sessions, &load.lost);
    load.cpu = (cpuMs(server.pid()) - before) / double(Logins);
    load.eventThreadCpu = (cpuMs(server.pid(), server.pid()) - threadBefore) / double(Logins);
    return load;
}

bool measure(bool tls, Figures& f)
{
    ServerProcess server;
    server.setPagerPort(closedLoopbackPort());
    // The load comes from one address, with no budget of handshakes, and
    // every login's account is new.
    QStringList options{
        "--max-connections",        "2000",    "--max-connections-per-address", "2000",
        "--handshakes-per-address", "1000000", "--new-accounts-per-address",    "1000000"};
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
    f.load = measureLoad(server, tls ? &key.id : nullptr);
    if (tls) {
        // A first round of full handshakes gives every slot its session.
        std::vector<QByteArray> sessions(LoginSlots);
        loginRate(server.port(), &key.id, &sessions, &f.resumed.lost);
        const qsizetype before = server.stderrText().count("connected (TLS, resumed)");
        f.resumed = measureLoad(server, &key.id, &sessions);
        f.resumed.resumedLinks =
            int(server.stderrText().count("connected (TLS, resumed)") - before);
    }
    return true;
}

// A socket connecting from `from`, without waiting (a wait here would
// stop this process reading the server's log, and the server with it);
// sendHello() later sends it the start of a ClientHello and then nothing.
int stalledLink(quint16 port, const QByteArray& from)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.constData(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

void sendHello(int fd)
{
    static const char start[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03";
    ::send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
}

struct Flood {
    int attempts = 0, completed = 0, normal = 0, served = 0;
    double p99 = -1, peakRssMb = -1, eventThreadShare = -1;
};

constexpr int FloodAddresses = 20, FloodPerSecond = 2000, FloodSeconds = 10, NormalClients = 100;
constexpr int FloodThreads = 4;

// One flood thread's share: its addresses (every FloodThreads-th) and its
// share of the rate, until `stop`.
void floodFrom(quint16 port, int thread, const std::atomic<bool>& stop, std::atomic<int>& attempts,
               std::atomic<int>& completed)
{
    std::deque<std::pair<qint64, int>> stalled; // (close at, fd)
    std::vector<int> connecting;                // the hello not yet sent
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    while (!stop) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const qint64 now = clock.elapsed();
        for (const int fd : std::exchange(connecting, {}))
            sendHello(fd);
        while (!stalled.empty() && stalled.front().first <= now) {
            ::close(stalled.front().second);
            stalled.pop_front();
        }
        // Catch up to the rate whatever the loop's slack.
        while (made < now * FloodPerSecond / FloodThreads / 1000) {
            const int address = (made / 2 * FloodThreads + thread) % FloodAddresses + 1;
            const QByteArray from = "127.0.4." + QByteArray::number(address);
            ++attempts;
            if (made++ % 2) {
                const int fd = stalledLink(port, from);
                stalled.emplace_back(now + 5000, fd);
                connecting.push_back(fd);
                continue;
            }
            auto* ssl = new QSslSocket;
            ssl->bind(QHostAddress(QString::fromLatin1(from)));
            ssl->setPeerVerifyMode(QSslSocket::QueryPeer);
            QObject::connect(ssl, &QSslSocket::encrypted, ssl, [&completed, ssl] {
                ++completed;
                ssl->abort();
                ssl->deleteLater();
            });
            QObject::connect(ssl, &QSslSocket::errorOccurred, ssl, [ssl] { ssl->deleteLater(); });
            ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        }
        ::usleep(1000);
    }
    for (const auto& [at, fd] : stalled)
        ::close(fd);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// FloodPerSecond handshake attempts a second from FloodAddresses
// addresses, every other one completed and closed at once, the others
// stalled after the start of their ClientHello (held for 5 s); meanwhile
// NormalClients TLS logins from addresses of their own, spread over the
// flood, each timed from its connect to its login reply.
bool measureFlood(Flood& f)
{
    ServerProcess server;
    server.setPagerPort(closedLoopbackPort());
    // Defaults but for room beside the links the flood holds in their
    // handshakes (50 an address).
    server.setExtraArguments({"--tls", "--max-connections", "2000"});
    if (!server.start()) return false;
    const quint16 port = server.port();
    UserKey key;
    std::vector<double> latencies;
    QElapsedTimer clock;
    clock.start();
    const double threadBefore = cpuMs(server.pid(), server.pid());
    // The flood comes from threads of its own, so that making its links
    // does not hold up the normal clients' events here.
    std::atomic<bool> stop{false};
    std::atomic<int> attempts{0}, completed{0};
    std::vector<std::unique_ptr<QThread>> flooders;
    for (int t = 0; t < FloodThreads; ++t) {
        flooders.emplace_back(
            QThread::create([&, t] { floodFrom(port, t, stop, attempts, completed); }));
        flooders.back()->start();
    }
    QTimer normal;
    QObject::connect(&normal, &QTimer::timeout, [&] {
        if (f.normal == NormalClients) return;
        const int i = f.normal++;
        auto* ssl = new QSslSocket;
        ssl->bind(QHostAddress(QStringLiteral("127.0.5.%1").arg(i + 1)));
        keys::presentIdentity(*ssl, key.id);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        auto reply = std::make_shared<QByteArray>();
        QObject::connect(ssl, &QSslSocket::encrypted, ssl,
                         [ssl, i] { ssl->write("Lnormal" + QByteArray::number(i) + "@b.org"); });
        QObject::connect(ssl, &QSslSocket::readyRead, ssl, [&, ssl, reply, started] {
            *reply += ssl->readAll();
            if (!reply->contains("No Messages") && !reply->contains("\r\n")) return;
            if (!reply->startsWith("REFUSED")) {
                ++f.served;
                latencies.push_back(msSince(*started));
            }
            ssl->abort();
            ssl->deleteLater();
        });
        QObject::connect(ssl, &QSslSocket::errorOccurred, ssl, [ssl] { ssl->deleteLater(); });
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    });
    // The normal clients start once the flood runs, and are done before it ends.
    QTimer::singleShot(1000, &normal,
                       [&] { normal.start((FloodSeconds - 3) * 1000 / NormalClients); });
    waitUntil([&] { return clock.elapsed() >= FloodSeconds * 1000; }, (FloodSeconds + 5) * 1000);
    stop = true;
    for (auto& thread : flooders)
        thread->wait();
    f.attempts = attempts;
    f.completed = completed;
    f.eventThreadShare =
        (cpuMs(server.pid(), server.pid()) - threadBefore) / double(clock.elapsed());
    waitUntil([&] { return f.served == f.normal; }, 5000);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        f.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    QFile status(QStringLiteral("/proc/%1/status").arg(server.pid()));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                f.peakRssMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return true;
}

const char* verdict(bool holds)
{
    return holds ? "holds" : "misses";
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
    std::printf("| TLS vs plain: login, Reconnect to the filled list (ms) | %.1f | %.1f | %.2fx | "
                "<= 1.2x | %s |\n",
                tls.login, plain.login, plain.login > 0 ? tls.login / plain.login : 0.0,
                verdict(plain.login > 0 && tls.login <= 1.2 * plain.login));
    row("TLS vs plain: send 2600 KB, click to acknowledgment (ms)", tls.send, plain.send);
    row("TLS vs plain: send 2600 KB, first block to acknowledgment (ms)", tls.sendData,
        plain.sendData);
    row("TLS vs plain: retrieve 2600 KB, click to file complete (ms)", tls.retrieve,
        plain.retrieve);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const auto& [what, load, goal] :
         {std::tuple{"full handshake", tls.load, 3.0}, {"resumed", tls.resumed, 2.0}}) {
        std::printf("| TLS (%s) vs plain: server logins per second, %d clients at a time, "
                    "handshakes included (%d logins, %d resumed; lost: %d TLS, %d plain) | %.0f | "
                    "%.0f | %.2fx "
                    "| >= 0.5x | %s |\n",
                    what, LoginSlots, Logins, load.resumedLinks, load.lost, plain.load.lost,
                    load.perSecond, plain.load.perSecond,
                    ratio(load.perSecond, plain.load.perSecond),
                    verdict(ratio(load.perSecond, plain.load.perSecond) >= 0.5));
        std::printf("| TLS (%s) vs plain: server CPU per login, handshake included (ms) | %.3f | "
                    "%.3f | %.2fx | <= %.0fx | %s |\n",
                    what, load.cpu, plain.load.cpu, ratio(load.cpu, plain.load.cpu), goal,
                    verdict(ratio(load.cpu, plain.load.cpu) <= goal));
        std::printf("| TLS (%s) vs plain: server event thread CPU per login (ms) | %.3f | %.3f | "
                    "%.2fx | reported | - |\n",
                    what, load.eventThreadCpu, plain.load.eventThreadCpu,
                    ratio(load.eventThreadCpu, plain.load.eventThreadCpu));
    }
    // What a handshake itself leaves to the event thread: a TLS login's
    // time there less a plain one's.
    const double perHandshake = tls.load.eventThreadCpu - plain.load.eventThreadCpu;
    std::printf("| TLS: event thread time per full handshake (TLS login less plain login, ms), "
                "and its share at 2,000 handshakes/s | %.3f (%.0f%%) | - | - | < 50%% | %s |\n",
                perHandshake, perHandshake * 2000 / 10, verdict(perHandshake * 2000 < 500));
    Flood flood;
    if (!measureFlood(flood)) return 1;
    std::printf("| TLS under a flood of %d handshake attempts/s from %d addresses (%d made, %d "
                "completed, half stalled): %d normal TLS logins, p99 (ms) | %.0f | - | - | < 500 "
                "ms | %s |\n",
                FloodPerSecond, FloodAddresses, flood.attempts, flood.completed, flood.normal,
                flood.p99, verdict(flood.p99 >= 0 && flood.p99 < 500));
    std::printf("| TLS under that flood: normal logins served (of %d) | %d | - | - | all | %s |\n",
                flood.normal, flood.served, verdict(flood.served == flood.normal));
    std::printf("| TLS under that flood: server peak resident memory (MiB) | %.1f | - | - | < 200 "
                "MiB | %s |\n",
                flood.peakRssMb, verdict(flood.peakRssMb > 0 && flood.peakRssMb < 200));
    std::printf("| TLS under that flood: share of the server's event thread busy | %.0f%% | - | - "
                "| reported | - |\n",
                flood.eventThreadShare * 100);
    return 0;
}

// Ends as the client program does: the windows here load its sound stack.
int main(int argc, char** argv)
{
    endProcess(runBench(argc, argv));
}
