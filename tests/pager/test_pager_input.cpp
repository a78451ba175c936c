// What arrives on the pager port comes from anyone: malformed and oversized
// pages, silent connections, floods, and events of one link arriving while
// another link's operation is under way, against a live listener.

#include "ClientTestMain.h"
#include "FakeServer.h"
#include "PagerClient.h"
#include "core/SocketControl.h"
#include "pager/FrmPager.h"
#include "pager/PageText.h"
#include "pager/PagerLink.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

namespace {
const QString Bob = QStringLiteral("bob@example.org");
const QString Keep = QStringLiteral("keep@example.org");
const QChar R = pagetext::Replacement;

QString lastRow(const QListWidget* list, int back = 0)
{
    return list->item(list->count() - 1 - back)->text();
}
} // namespace

class TestPagerInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void badPages_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("fromLine");
        QTest::addColumn<QString>("messageLine");
        QTest::addColumn<QString>("addressBox");
        QTest::newRow("no space: all message, box kept") << QByteArray("hello") << "Message From: "
                                                         << "hello" << Keep;
        QTest::newRow("leading space: empty sender") << QByteArray(" hi") << "Message From:  "
                                                     << "hi" << QString();
        QTest::newRow("control bytes replaced")
            << QByteArray("a@b one\r\ntwo") + '\0' + "\x01\x7f\x85three"
            << "Message From: a@b "
            << QStringLiteral("one") + R + R + QStringLiteral("two") + R + R + R + R +
                   QStringLiteral("three")
            << "a@b";
        QTest::newRow("control bytes in the sender")
            << QByteArray("a\tb@x hi") << QStringLiteral("Message From: a") + R + "b@x "
            << "hi" << QStringLiteral("a") + R + "b@x";
        QTest::newRow("100 KB: line capped")
            << QByteArray("a@b ") + QByteArray(100 * 1024, 'x') << "Message From: a@b "
            << QString(pagetext::MaxShownChars, QLatin1Char('x')) + pagetext::Ellipsis << "a@b";
        QTest::newRow("space beyond 255: no address")
            << QByteArray(300, 'a') + " msg"
            << "Message From: " + QString(300, QLatin1Char('a')) + " "
            << "msg" << Keep;
        QTest::newRow("sender of 255 still an address")
            << QByteArray(255, 'a') + " msg"
            << "Message From: " + QString(255, QLatin1Char('a')) + " "
            << "msg" << QString(255, QLatin1Char('a'));
    }
    void badPages()
    {
        QFETCH(QByteArray, page);
        QFETCH(QString, fromLine);
        QFETCH(QString, messageLine);
        QFETCH(QString, addressBox);
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        p.txtPageEmail->setText(Keep);
        QVERIFY(sendOne(port, page));
        QCOMPARE(p.txtIncoming->count(), 2);
        QCOMPARE(lastRow(p.txtIncoming, 1), fromLine);
        QCOMPARE(lastRow(p.txtIncoming), messageLine);
        QCOMPARE(p.txtPageEmail->text(), addressBox);
        QCOMPARE(p.Frame3->title(), QStringLiteral("Incoming Messages [1]"));
        // The pager goes on taking pages.
        QVERIFY(sendOne(port, "carol@example.org next"));
        QCOMPARE(lastRow(p.txtIncoming), QStringLiteral("next"));
    }

    // Notices are shown in the status line under the same rules.
    void oversizedNotice()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        QVERIFY(sendOne(port, "^new\nmail" + QByteArray(5000, 'm')));
        QCOMPARE(p.status().size(), pagetext::MaxShownChars + 1);
        QVERIFY(p.status().startsWith(QStringLiteral("new") + R + QStringLiteral("mail")));
    }

    // A message is the first arrival on its connection; a later piece is not
    // gathered (a sender sends one message and waits for the close).
    void messageInPieces()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        auto sender = connectSender(port);
        sender->write("carol@example.org first part");
        QVERIFY(waitClosed(*sender));
        sender->write(" second part");
        QTest::qWait(50);
        QCOMPARE(lastRow(p.txtIncoming), QStringLiteral("first part"));
        QCOMPARE(p.txtIncoming->count(), 2);
    }

    // A connection that sends nothing neither blocks the next page nor holds
    // the incoming link for good: it is dropped on the 20th tick.
    void silentConnection()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        auto silent = connectSender(port);
        QTRY_VERIFY(p.st.blnReceiving);
        QVERIFY(sendOne(port, "carol@example.org got through"));
        QCOMPARE(lastRow(p.txtIncoming), QStringLiteral("got through"));
        QVERIFY(waitClosed(*silent));

        auto idle = connectSender(port);
        QTRY_VERIFY(p.st.blnReceiving);
        for (int i = 0; i < PagerLink::ReceiveTicks - 1; ++i)
            p.tick();
        QTest::qWait(50);
        QCOMPARE(idle->state(), QAbstractSocket::ConnectedState);
        p.tick();
        QVERIFY(!p.st.blnReceiving);
        QVERIFY(waitClosed(*idle));
        QCOMPARE(p.txtIncoming->count(), 2);
    }

    // Many connections at once: each new one takes the incoming link, the
    // window keeps working and the list stays bounded.
    void flood()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        std::vector<std::unique_ptr<QTcpSocket>> senders;
        for (int i = 0; i < 200; ++i) {
            senders.push_back(connectSender(port));
            if (i % 2 == 0)
                senders.back()->write("f@example.org flood " + QByteArray::number(i));
            else
                senders.back()->write("^notice " + QByteArray::number(i));
        }
        QTest::qWait(300);
        for (int i = 0; i < PagerLink::ReceiveTicks; ++i)
            p.tick();
        for (auto& s : senders)
            QVERIFY(waitClosed(*s));
        QVERIFY(p.txtIncoming->count() % 2 == 0);
        QVERIFY(p.txtIncoming->count() <= 2 * PagerLink::MaxListedPages);
        QVERIFY(sendOne(port, "carol@example.org after the flood"));
        QCOMPARE(lastRow(p.txtIncoming), QStringLiteral("after the flood"));
        QCOMPARE(p.txtIncoming->currentRow(), p.txtIncoming->count() - 1);
    }

    // More pages than a byte counts: the count goes on, every page stays in
    // the list, the newest is selected.
    void manyPages()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        const int total = 260;
        for (int i = 1; i <= total; ++i)
            QVERIFY(sendOne(port, "carol@example.org page " + QByteArray::number(i)));
        QCOMPARE(p.Frame3->title(), QStringLiteral("Incoming Messages [260]"));
        QCOMPARE(p.txtIncoming->count(), 2 * total);
        QCOMPARE(p.st.intListLines, 2 * total);
        QCOMPARE(p.txtIncoming->currentRow(), 2 * total - 1);
        QCOMPARE(p.txtIncoming->item(1)->text(), QStringLiteral("page 1"));
        QCOMPARE(lastRow(p.txtIncoming), QStringLiteral("page 260"));
    }

    // Each link's events act on its own operation: a page awaited on the
    // incoming link does not swallow the lookup reply, a connection that
    // hangs up unheard is no delivery, and the lookup's time-out does not
    // drop a page on its way in.
    void linksKeepToTheirOwnOperations()
    {
        const quint16 port = freePagerPort();
        FakeServer server;
        server.onData = [&server](int i, const QByteArray& bytes) {
            if (bytes.startsWith('P')) server.send("P127.0.0.3", i);
        };
        FakeServer peer(QHostAddress(AddressB), port);
        PagerClient c(server.port(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        auto waiting = connectSender(port);
        QTRY_VERIFY(p.st.blnReceiving);

        p.txtPageEmail->setText(QStringLiteral("carol@example.org"));
        p.txtOutgoing->setText(QStringLiteral("hi"));
        p.link().pageNow();
        QVERIFY(peer.waitForBytes(18));
        QCOMPARE(peer.received(0), QByteArray("bob@example.org hi"));
        QCOMPARE(p.txtIncoming->count(), 0);

        // Delivery under way; someone connects and hangs up.
        QTRY_COMPARE(p.status(), QStringLiteral("Connected..."));
        auto hangUp = connectSender(port);
        QTest::qWait(50);
        hangUp->abort();
        QTest::qWait(100);
        QCOMPARE(p.status(), QStringLiteral("Connected..."));
        QVERIFY(p.st.blnDelivering);
        peer.closeConnection(0);
        QTRY_COMPARE(p.status(), QStringLiteral("Message was delivered"));

        // A page on its way in outlives the lookup's time-out.
        FullBacklogListener silentServer;
        QVERIFY(silentServer.ok());
        c.ctx().server.port = silentServer.port();
        auto incoming = connectSender(port);
        QTRY_VERIFY(p.st.blnReceiving);
        p.txtOutgoing->setText(QStringLiteral("again"));
        p.link().pageNow();
        for (int i = 0; i < 14; ++i)
            p.tick();
        QCOMPARE(p.status(), QStringLiteral("Unable to connect"));
        incoming->write("dave@example.org still here");
        QVERIFY(waitClosed(*incoming));
        QCOMPARE(lastRow(p.txtIncoming), QStringLiteral("still here"));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestPagerInput)
#include "test_pager_input.moc"
