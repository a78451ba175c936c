// Moves a voice message through the client's send and retrieve flows over
// loopback, and the same bytes through a plain socket copy, in one run; also
// times taking a full login reply (256 lines of 60 characters). Prints a
// table. Run by hand or by scripts/run-bench.sh; not a test.

#include "ProtocolHarness.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "protocol/Wire.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int WaitMs = 60000;

// Runs events until `done` holds, blocking while none are pending, so the
// time measured is the flows' own (QTest's waits sleep between rounds).
bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(WaitMs);
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        events::waitForNext();
    }
    return true;
}

QByteArray messageOf(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(i * 131 % 256);
    return out;
}

// Milliseconds, or -1 when the transfer did not finish.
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
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

double upload(const QByteArray& bytes)
{
    ProtocolHarness h;
    if (!h.logInWithLines({})) return -1;
    h.prepareRecording(bytes, QStringLiteral("bob@example.org"));
    h.w().poll();
    const qsizetype expected = 1 + 15 + 4 + bytes.size();
    const qsizetype loginSize = 1 + ProtocolHarness::Address.size();
    h.server.onData = [&](int c, const QByteArray&) {
        // Sizes only: copying what came so far at each arrival would cost
        // more than the transfer.
        const qsizetype sent = h.server.received(c).size() - loginSize;
        if (sent == 16) h.server.send("G", c);
        if (sent == 20) h.server.send("g", c);
        if (sent == expected) h.server.send("OK", c);
    };
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(h.w().cmdSend, Qt::LeftButton);
    if (!waitUntil([&] { return h.w().cmdDisconnect->isEnabled(); })) return -1;
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

double download(const QByteArray& bytes)
{
    ProtocolHarness h;
    if (!h.logInWithLines({QStringLiteral("alice@example.org 1")})) return -1;
    h.w().txtInbox->setCurrentRow(0);
    h.server.onData = [&](int c, const QByteArray& arrival) {
        if (arrival.startsWith('R')) h.server.send("OK", c);
        if (arrival == "G") h.server.send(wire::encodeInt32(static_cast<qint32>(bytes.size())), c);
        if (arrival == "g") h.server.send(bytes, c);
    };
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(h.w().cmdRetrieve, Qt::LeftButton);
    if (!waitUntil([&] { return h.w().st.intRetrieving == 0; })) return -1;
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    return h.client.folder().readFile(QStringLiteral("Incoming.Wav")) == bytes ? ms : -1;
}

double fullLoginReply()
{
    ProtocolHarness h;
    if (!h.connect()) return -1;
    QByteArray reply = ProtocolHarness::Lead;
    for (int i = 0; i < wire::MaxMessageLines; ++i)
        reply += QByteArray::number(i).rightJustified(4, '0') + QByteArray(54, 'x') + "\r\n";
    QElapsedTimer t;
    t.start();
    h.server.send(reply);
    if (!waitUntil([&] { return h.w().cmdRecord->isEnabled(); })) return -1;
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void row(const char* what, int size, double flowMs, double plainMs)
{
    std::printf("| %-9s | %9d | %10.1f | %10.1f | %7.1fx |\n", what, size, flowMs, plainMs,
                plainMs > 0 ? flowMs / plainMs : 0.0);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("| transfer  |     bytes |  flow (ms) | plain (ms) |   ratio |\n");
    std::printf("|-----------|-----------|------------|------------|---------|\n");
    for (const int size : {165 * 1024, 2600 * 1024}) {
        const QByteArray bytes = messageOf(size);
        row("upload", size, upload(bytes), plainCopy(bytes));
        row("download", size, download(bytes), plainCopy(bytes));
    }
    std::printf("\nlogin reply of 256 lines of 60 characters, until Record is enabled: %.1f ms"
                " (of which up to %d ms is the quiet wait after the last line end)\n",
                fullLoginReply(), 50);
    return 0;
}
