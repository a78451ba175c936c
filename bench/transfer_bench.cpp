// Sends and retrieves voice messages through the client's flows and the real
// reference server (as a process) over loopback, and moves the same bytes
// through a plain socket copy in the same run. Prints markdown table rows:
// | measure | client flow | plain copy | ratio | goal | result |.
//
// Needs KESTRA_BIN_DIR (where kestra-server is). Not a test.

#include "BenchFlows.h"
#include "ClientFixture.h"
#include "FakeServer.h"
#include "ServerProcess.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "core/ProcessEnd.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace benchflows;

namespace {
constexpr int Repeats = 5;

// A plain copy over loopback between two sockets of this process.
double plainCopy(const QByteArray& bytes)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost);
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    if (!waitUntil([&] { return listener.hasPendingConnections(); })) return -1;
    QTcpSocket* receiver = listener.nextPendingConnection();
    qint64 received = 0;
    QObject::connect(receiver, &QTcpSocket::readyRead, receiver,
                     [&] { received += receiver->readAll().size(); });
    QElapsedTimer t;
    t.start();
    sender.write(bytes);
    if (!waitUntil([&] { return received >= bytes.size(); })) return -1;
    return msSince(t);
}

void row(const QString& what, double flow, double plain)
{
    const double limit = 2 * plain + 20;
    std::printf("| %s | %.1f | %.1f | %.2fx | <= 2x plain + 20 ms (%.1f) | %s |\n",
                qPrintable(what), flow, plain, plain > 0 ? flow / plain : 0.0, limit,
                flow >= 0 && flow <= limit ? "holds" : "does not hold");
}
} // namespace

static int runBench(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ServerProcess server;
    server.setPagerPort(closedLoopbackPort());
    if (!server.start() || server.runCommand({"user", "add", Bob}) != 0) {
        std::fprintf(stderr, "cannot start kestra-server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    ClientFixture alice(server.port(), Alice);
    alice.start();
    if (!loggedIn(alice.w())) return 1;

    for (const int size : {165 * 1024, 2600 * 1024}) {
        const QByteArray bytes = messageOf(size);
        std::vector<double> total, data, tail, plain, down;
        for (int i = 0; i < Repeats; ++i) {
            const UploadTimes u = upload(alice, bytes);
            total.push_back(u.total);
            data.push_back(u.data);
            tail.push_back(u.tail);
            plain.push_back(plainCopy(bytes));
        }
        // Bob logs in after the uploads, so his list holds them (newest first).
        ClientFixture bob(server.port(), Bob);
        bob.start();
        if (!loggedIn(bob.w())) return 1;
        for (int i = 0; i < Repeats; ++i)
            down.push_back(download(bob, bytes));
        const double p = median(plain);
        const QString kb = QString::number(size / 1024) + QStringLiteral(" KB");
        row(QStringLiteral("send %1, click to acknowledgment (ms)").arg(kb), median(total), p);
        row(QStringLiteral("send %1, first block to acknowledgment (ms)").arg(kb), median(data), p);
        std::printf(
            "| send %s, last block to acknowledgment (ms) | %.1f | - | - | reported | - |\n",
            qPrintable(kb), median(tail));
        row(QStringLiteral("retrieve %1, click to file complete (ms)").arg(kb), median(down), p);
    }
    return 0;
}

// Ends as the client program does: the windows here load its sound stack.
int main(int argc, char** argv)
{
    endProcess(runBench(argc, argv));
}
