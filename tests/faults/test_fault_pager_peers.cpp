// Hostile parties on the pager port, round after round: floods of
// connections sending 100 KB of binary bytes, and connections that never
// send. The pager keeps taking pages, holds no socket beyond its links, and
// its memory stops growing once the list is full.

#include "ClientTestMain.h"
#include "FakeServer.h"
#include "PagerClient.h"
#include "ResidentMemory.h"
#include "core/SocketControl.h"
#include "pager/FrmPager.h"
#include "pager/PagerLink.h"

#include <QFile>
#include <QListWidget>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>

namespace {
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

constexpr bool MeasuresMemory = ResidentSizeIsMeaningful;

QByteArray binaryPage(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return out;
}

void hostileRound(FrmPager& p, quint16 port)
{
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    for (int i = 0; i < 60; ++i) {
        peers.push_back(connectSender(port));
        if (i % 6 != 5) peers.back()->write(binaryPage(100 * 1024)); // every sixth stays silent
    }
    // The tick goes on as in the window (every 500 ms), faster here, until
    // every peer has been heard or dropped.
    auto allClosed = [&] {
        return std::all_of(peers.begin(), peers.end(), [](const auto& peer) {
            return peer->state() == QAbstractSocket::UnconnectedState;
        });
    };
    for (int i = 0; i < 400 && !allClosed(); ++i) {
        p.tick();
        QTest::qWait(50);
    }
    QVERIFY(allClosed());
}
} // namespace

class TestFaultPagerPeers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void staysResponsiveAndBounded()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, QStringLiteral("bob@example.org"));
        FrmPager& p = c.openPager();
        const int rounds = 8;
        qint64 afterWarmUp = 0;
        for (int round = 0; round < rounds; ++round) {
            hostileRound(p, port);
            if (QTest::currentTestFailed()) return;
            QVERIFY(sendOne(port, "carol@example.org still here " + QByteArray::number(round)));
            QCOMPARE(p.txtIncoming->item(p.txtIncoming->count() - 1)->text(),
                     QStringLiteral("still here %1").arg(round));
            QVERIFY(p.txtIncoming->count() <= 2 * PagerLink::MaxListedPages);
            // Retired sockets are deleted once events run; only the links stay.
            QTRY_VERIFY(p.tcpServer->findChildren<QTcpSocket*>().size() <= 3);
            // The list is full from the fourth round on.
            if (round == 3) afterWarmUp = residentKb();
        }
        const qint64 growthKb = residentKb() - afterWarmUp;
        qInfo("resident size grew by %lld KB over %d rounds of %d MB each", growthKb, rounds - 4,
              6);
        if (MeasuresMemory) QVERIFY2(growthKb < 16 * 1024, qPrintable(QString::number(growthKb)));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestFaultPagerPeers)
#include "test_fault_pager_peers.moc"
