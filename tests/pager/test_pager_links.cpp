// The pager links: lookup and delivery of an outgoing page, incoming pages
// and notices, with a fake voice-mail server and raw sockets standing in for
// the other pager, all on loopback.

#include "ClientTestMain.h"
#include "FakeServer.h"
#include "PagerClient.h"
#include "audio/MultimediaControl.h"
#include "core/SocketControl.h"
#include "core/Ui.h"
#include "pager/FrmPager.h"
#include "pager/PagerLink.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {
const QString Bob = QStringLiteral("bob@example.org");
const QString Carol = QStringLiteral("carol@example.org");

QStringList rows(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Bob's pager with a voice-mail server that answers each lookup with
// `reply`, and the paged user's pager on 127.0.0.3, which closes the link
// once it has the page (unless told to answer first).
struct Outgoing {
    explicit Outgoing(const QByteArray& reply)
        : pagerPort(freePagerPort()), peer(QHostAddress(AddressB), pagerPort),
          bob(server.port(), pagerPort, AddressA, Bob)
    {
        server.onData = [this, reply](int i, const QByteArray& bytes) {
            if (bytes.startsWith('P')) server.send(reply, i);
        };
        peer.onData = [this](int i, const QByteArray&) {
            if (closeOnPage) peer.closeConnection(i);
        };
        FrmPager& p = bob.openPager();
        QObject::connect(&p, &FrmPager::statusChanged, &p,
                         [this](const QString& s) { statuses << s; });
    }
    FrmPager& w() { return bob.w(); }
    void page(const QString& to, const QString& text)
    {
        w().txtPageEmail->setText(to);
        w().txtOutgoing->setText(text);
        QTest::keyClick(w().txtOutgoing, Qt::Key_Return);
    }

    FakeServer server;
    quint16 pagerPort;
    FakeServer peer;
    PagerClient bob;
    QStringList statuses;
    bool closeOnPage = true;
};
} // namespace

class TestPagerLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The destination is looked up by its address alone; the page goes to
    // the address the server gave, and the peer's close counts as delivery.
    void lookupAndDelivery()
    {
        Outgoing o("P127.0.0.3");
        o.page(Carol + QStringLiteral(" Carol Smith"), QStringLiteral("lunch at  one?"));
        QTRY_COMPARE(o.w().status(), QStringLiteral("Message was delivered"));
        QCOMPARE(o.server.received(0), QByteArray("Pbob@example.org carol@example.org"));
        QCOMPARE(o.peer.received(0), QByteArray("bob@example.org lunch at  one?"));
        QCOMPARE(
            o.statuses,
            (QStringList{"Connecting...", "Sending Usernames", "Retrieving Destination IP",
                         "Connecting to paged user...", "Connected...", "Message was delivered"}));
        FrmPager& p = o.w();
        QCOMPARE(p.txtOutgoing->text(), QString());
        QCOMPARE(p.txtPageEmail->text(), Carol + QStringLiteral(" Carol Smith"));
        QCOMPARE(p.focusWidget(), p.txtOutgoing);
        for (QPushButton* b : {p.cmdPage, p.cmdPagerOff, p.cmdRetrieveVm})
            QVERIFY(b->isEnabled());
        QVERIFY(!p.st.blnDelivering && !p.st.blnLookingUp);
    }

    // A page that arrives while the lookup link still connects puts its
    // sender into the address box; the page under way still goes to the
    // address and with the text typed when Page Now was pressed.
    void pageReceivedWhileConnectingKeepsDestination()
    {
        Outgoing o("P127.0.0.3");
        FullBacklogListener held;
        QVERIFY(held.ok());
        o.bob.ctx().server.port = held.port();
        o.page(Carol, QStringLiteral("for carol only"));
        QCOMPARE(o.w().status(), QStringLiteral("Connecting..."));
        QVERIFY(sendOne(o.pagerPort, "dave@example.org hi bob"));
        QCOMPARE(o.w().txtPageEmail->text(), QStringLiteral("dave@example.org"));
        o.w().txtOutgoing->setText(QStringLiteral("typed later"));

        QVERIFY(o.server.listenOn(held.release()));
        QTRY_COMPARE_WITH_TIMEOUT(o.w().status(), QStringLiteral("Message was delivered"), 10000);
        QCOMPARE(o.server.received(0), QByteArray("Pbob@example.org carol@example.org"));
        QCOMPARE(o.peer.received(0), QByteArray("bob@example.org for carol only"));
    }

    // Any reply that does not begin with an upper-case "P" is shown as it
    // came; a "P" reply that is no address is a failed link.
    void refusalsAndBadAddresses_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        QTest::newRow("not paging")
            << QByteArray("User is not in Pager Mode") << "User is not in Pager Mode";
        QTest::newRow("lower-case p") << QByteArray("p127.0.0.3") << "p127.0.0.3";
        QTest::newRow("not an address") << QByteArray("Pcarol.example.org") << "Unable to connect";
    }
    void refusalsAndBadAddresses()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        Outgoing o(reply);
        o.page(Carol, QStringLiteral("hi"));
        QTRY_COMPARE(o.w().status(), status);
        QVERIFY(o.w().cmdPagerOff->isEnabled());
        QVERIFY(o.w().cmdRetrieveVm->isEnabled());
        QVERIFY(!o.w().st.blnLookingUp && !o.w().st.blnDelivering);
        QCOMPARE(o.w().tcpServer->element(PagerLink::LookupLink).state(),
                 int(SocketControl::Closed));
        QCOMPARE(o.peer.connectionCount(), 0);
        QCOMPARE(o.w().txtOutgoing->text(), QStringLiteral("hi"));
    }

    // Page Now pressed again while a page is being delivered gives that
    // delivery up and starts a fresh lookup at the server.
    void pageNowDuringDeliveryLooksUpAgain()
    {
        Outgoing o("P127.0.0.3");
        o.closeOnPage = false;
        o.page(Carol, QStringLiteral("first"));
        QVERIFY(o.peer.waitForBytes(5));
        QTRY_COMPARE(o.w().status(), QStringLiteral("Connected..."));
        o.w().tick();
        QVERIFY(o.w().cmdPage->isEnabled());
        o.w().txtOutgoing->setText(QStringLiteral("second"));
        QTest::mouseClick(o.w().cmdPage, Qt::LeftButton);
        QVERIFY(o.server.waitForConnections(2));
        QVERIFY(o.server.waitForBytes(10, 1));
        QCOMPARE(o.server.received(1), QByteArray("Pbob@example.org carol@example.org"));
        QVERIFY(o.peer.waitForConnections(2));
        QVERIFY(o.peer.waitForBytes(5, 1));
        QCOMPARE(o.peer.received(1), QByteArray("bob@example.org second"));
        o.peer.closeConnection(1);
        QTRY_COMPARE(o.w().status(), QStringLiteral("Message was delivered"));
    }

    // The message box empties at delivery only if it still holds the page:
    // what was typed while the page was on its way stays for the next one.
    void textTypedDuringDeliveryStays()
    {
        Outgoing o("P127.0.0.3");
        o.closeOnPage = false;
        o.page(Carol, QStringLiteral("first"));
        QVERIFY(o.peer.waitForBytes(5));
        o.w().txtOutgoing->setText(QStringLiteral("and one more thing"));
        o.peer.closeConnection(0);
        QTRY_COMPARE(o.w().status(), QStringLiteral("Message was delivered"));
        QCOMPARE(o.peer.received(0), QByteArray("bob@example.org first"));
        QCOMPARE(o.w().txtOutgoing->text(), QStringLiteral("and one more thing"));
    }

    // Data on the delivery link, where nothing is awaited: dropped, the list
    // and its selection untouched, the link kept until the peer closes it.
    void dataWhileNothingIsAwaited()
    {
        Outgoing o("P127.0.0.3");
        o.closeOnPage = false;
        QVERIFY(sendOne(o.pagerPort, "dave@example.org earlier"));
        FrmPager& p = o.w();
        const QStringList before = rows(p.txtIncoming);
        o.page(Carol, QStringLiteral("hi"));
        QVERIFY(o.peer.waitForBytes(5));
        QTRY_COMPARE(p.status(), QStringLiteral("Connected..."));
        o.peer.send("Message From: x\r\nline");
        QTest::qWait(100);
        QCOMPARE(rows(p.txtIncoming), before);
        QCOMPARE(p.txtIncoming->currentRow(), 1);
        QCOMPARE(p.st.intListLines, 2);
        QCOMPARE(p.tcpServer->element(PagerLink::LookupLink).state(),
                 int(SocketControl::Connected));
        o.peer.closeConnection(0);
        QTRY_COMPARE(p.status(), QStringLiteral("Message was delivered"));
    }

    // Pages: two lines each, the message line selected, the count in the
    // frame caption, the sender in the address box; the link closed.
    void incomingPages()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        p.showMinimized();
        p.txtPageEmail->setFocus();
        auto first = connectSender(port);
        QTRY_VERIFY(p.st.blnReceiving);
        QVERIFY(!p.isMinimized());
        QCOMPARE(p.focusWidget(), p.txtOutgoing);
        first->write("carol@example.org are you  there?");
        QVERIFY(waitClosed(*first));
        QCOMPARE(rows(p.txtIncoming),
                 (QStringList{"Message From: carol@example.org ", "are you  there?"}));
        QCOMPARE(p.txtIncoming->currentRow(), 1);
        QCOMPARE(p.Frame3->title(), QStringLiteral("Incoming Messages [1]"));
        QCOMPARE(p.txtPageEmail->text(), Carol);
        QVERIFY(!p.st.blnReceiving);

        QVERIFY(sendOne(port, "dave@example.org yes"));
        QCOMPARE(p.txtIncoming->count(), 4);
        QCOMPARE(p.txtIncoming->currentRow(), 3);
        QCOMPARE(p.st.intListLines, 4);
        QCOMPARE(p.Frame3->title(), QStringLiteral("Incoming Messages [2]"));
        QCOMPARE(p.txtPageEmail->text(), QStringLiteral("dave@example.org"));
    }

    // Text from the pager port or the server is shown exactly as it came,
    // never as markup that would format the window.
    void markupShownAsPlainText_data()
    {
        QTest::addColumn<QByteArray>("notice");
        QTest::addColumn<QByteArray>("refusal");
        QTest::addColumn<QString>("shown");
        QTest::newRow("notice in italics") << QByteArray("^Server restarts at 5 <i>sharp</i>")
                                           << QByteArray() << "Server restarts at 5 <i>sharp</i>";
        QTest::newRow("large red notice") << QByteArray("^<font color=red size=5>NOW</font>")
                                          << QByteArray() << "<font color=red size=5>NOW</font>";
        QTest::newRow("lookup refusal in bold")
            << QByteArray() << QByteArray("Sorry, <b>ALICE</b> is not paging")
            << "Sorry, <b>ALICE</b> is not paging";
    }
    void markupShownAsPlainText()
    {
        QFETCH(QByteArray, notice);
        QFETCH(QByteArray, refusal);
        QFETCH(QString, shown);
        Outgoing o(refusal);
        FrmPager& p = o.w();
        if (notice.isEmpty())
            o.page(QStringLiteral("alice@example.org"), QStringLiteral("hi"));
        else
            QVERIFY(sendOne(o.bob.ctx().server.pagerPort, notice));
        QTRY_COMPARE(p.status(), shown);
        QCOMPARE(p.labStatus->text(), shown);
        QCOMPARE(p.labStatus->textFormat(), Qt::PlainText);
    }

    // A notice shows its text, blinks the status line at each tick, and the
    // blink stops with a page, with Page Now and with Turn Pager Off.
    void noticeBlinksUntilStopped_data()
    {
        QTest::addColumn<QString>("stopper");
        QTest::newRow("page received") << "page";
        QTest::newRow("page now") << "page now";
        QTest::newRow("pager off") << "pager off";
    }
    void noticeBlinksUntilStopped()
    {
        QFETCH(QString, stopper);
        FakeServer server;
        const quint16 port = freePagerPort();
        PagerClient c(server.port(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        QVERIFY(sendOne(port, "^You have new voice mail"));
        p.showMinimized(); // the blink goes on meanwhile
        QCOMPARE(p.status(), QStringLiteral("You have new voice mail"));
        QCOMPARE(p.MMControl1->fileName(), c.client().folder().file(QStringLiteral("Newmail.wav")));
        QVERIFY(p.st.blnBlink);
        QCOMPARE(p.txtIncoming->count(), 0);
        const QColor background = p.labStatus->palette().color(QPalette::Window);
        QList<QColor> seen;
        for (int i = 0; i < 3; ++i) {
            p.tick();
            seen << ui::textColour(p.labStatus);
        }
        QCOMPARE(seen, (QList<QColor>{background, ui::Black, background}));

        if (stopper == QLatin1String("page")) {
            QVERIFY(sendOne(port, "carol@example.org hi"));
        } else if (stopper == QLatin1String("page now")) {
            p.txtPageEmail->setText(Carol);
            p.link().pageNow();
        } else {
            QTest::mouseClick(p.cmdPagerOff, Qt::LeftButton);
            QCOMPARE(ui::textColour(p.labStatus), ui::Black);
        }
        QVERIFY(!p.st.blnBlink);
        p.tick();
        p.tick();
        QCOMPARE(ui::textColour(p.labStatus), ui::Black);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestPagerLinks)
#include "test_pager_links.moc"
