// Sends and retrieves voice messages through the client's flows and the real
// reference server (as a process) over loopback, and moves the same bytes
// through a plain socket copy in the same run. Prints markdown table rows:
// | measure | client flow | plain copy | ratio | goal | result |.
//
// Needs KESTRA_BIN_DIR (where kestra-server is). Not a test.

#include "ClientFixture.h"
#include "FakeServer.h"
#include "ServerProcess.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"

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

namespace {
constexpr int Repeats = 5;
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");

// Runs events until `done` holds, blocking while none are pending, so the
// time measured is the flows' own (QTest's waits sleep between rounds).
bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        events::waitForNext();
    }
    return true;
}

double median(std::vector<double> v)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Not a wave file, so the replay after a download ends at once.
QByteArray messageOf(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * 131 % 256);
    return out;
}

double msSince(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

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

bool loggedIn(FrmClient& w)
{
    return waitUntil([&] { return w.st.intLoggedIn == 1 && w.cmdRecord->isEnabled(); }, 10000);
}

// Moments of one upload, from the click on Send, taken from the status line.
struct UploadTimes {
    double total = -1; // until the acknowledgment
    double data = -1;  // from the first block to the acknowledgment
    double tail = -1;  // from the last block to the acknowledgment
};

UploadTimes upload(ClientFixture& alice, const QByteArray& bytes)
{
    FrmClient& w = alice.w();
    alice.folder().writeFile(QStringLiteral("Msg.Dat"), bytes);
    w.cmdPreview->setEnabled(true);
    w.txtRecipient->setText(Bob);
    w.poll();
    QElapsedTimer t;
    double first = -1, last = -1, ack = -1;
    auto c = QObject::connect(&w, &FrmClient::statusTextSet, &w, [&](const QString& text) {
        if (text.startsWith(QStringLiteral("Transmission progress")) && first < 0)
            first = msSince(t);
        else if (text.startsWith(QStringLiteral("Waiting for ack")))
            last = msSince(t);
        else if (text.isEmpty() && last >= 0 && ack < 0)
            ack = msSince(t);
    });
    t.start();
    QTest::mouseClick(w.cmdSend, Qt::LeftButton);
    waitUntil([&] { return ack >= 0; });
    QObject::disconnect(c);
    waitUntil([&] { return w.cmdRecord->isEnabled(); });
    if (ack < 0) return {};
    return {ack, ack - first, ack - last};
}

double download(ClientFixture& bob, const QByteArray& bytes)
{
    FrmClient& w = bob.w();
    waitUntil([&] { return w.cmdRetrieve->isEnabled() || w.txtInbox->isEnabled(); });
    w.txtInbox->setCurrentRow(0);
    QElapsedTimer t;
    double done = -1;
    auto c = QObject::connect(&w, &FrmClient::statusTextSet, &w, [&](const QString& text) {
        if (text == QStringLiteral("File Transfer Complete")) done = msSince(t);
    });
    t.start();
    QTest::mouseClick(w.cmdRetrieve, Qt::LeftButton);
    waitUntil([&] { return done >= 0 && w.st.intRetrieving == 0; });
    QObject::disconnect(c);
    waitUntil([&] { return w.cmdRetrieve->isEnabled(); });
    return bob.folder().readFile(QStringLiteral("Incoming.Wav")) == bytes ? done : -1;
}

void row(const QString& what, double flow, double plain)
{
    const double limit = 2 * plain + 20;
    std::printf("| %s | %.1f | %.1f | %.2fx | <= 2x plain + 20 ms (%.1f) | %s |\n",
                qPrintable(what), flow, plain, plain > 0 ? flow / plain : 0.0, limit,
                flow >= 0 && flow <= limit ? "holds" : "does not hold");
}
} // namespace

int main(int argc, char** argv)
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
