// The pager window: the switch from the main window, its controls, the
// self-page test, the tick, Turn Pager Off and the way back to voice mail,
// against a fake voice-mail server on loopback.

#include "ClientTestMain.h"
#include "FakeServer.h"
#include "PagerClient.h"
#include "addressbook/FrmAddresses.h"
#include "audio/MultimediaControl.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "core/SocketControl.h"
#include "core/Ui.h"
#include "pager/FrmPager.h"
#include "pager/PagerLink.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {
const QString Bob = QStringLiteral("bob@example.org");

// A voice-mail server that closes the main link on "p" and the pager-off
// link on "l", as the real one does.
void closeOnSwitchAndPagerOff(FakeServer& server)
{
    server.onData = [&server](int i, const QByteArray& bytes) {
        if (bytes.startsWith('p') || bytes.startsWith('l')) server.closeConnection(i);
    };
}

// Once logged in on the server's connection `link`, presses the main
// window's Pager button.
bool switchToPager(PagerClient& c, FakeServer& server, int link = 0)
{
    FrmClient& main = c.client().w();
    if (!server.waitForBytes(1 + Bob.size(), link)) return false;
    if (!QTest::qWaitFor([&] { return main.cmdDisconnect->isEnabled(); })) return false;
    return c.pressPager();
}
} // namespace

class TestPagerWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void switchFromTheMainWindow()
    {
        FakeServer server;
        closeOnSwitchAndPagerOff(server);
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        QVERIFY(!c.windows().frmPager());
        c.client().start();
        QVERIFY(switchToPager(c, server));
        FrmPager& p = c.w();
        QCOMPARE(server.received(0), QByteArray("Lbob@example.org") + "p");
        QVERIFY(c.ctx().blnPagerMode);
        QVERIFY(!c.client().w().isVisible());
        QCOMPARE(c.client().w().st.intPagerSwitch, 0);
        QCOMPARE(p.windowTitle(), QStringLiteral("Kestra Pager"));
        QVERIFY(p.st.blnPagerOn);
        QCOMPARE(p.Timer1->interval(), 500);
        QCOMPARE(p.tcpServer->element(PagerLink::Listener).state(), int(SocketControl::Listening));
        // The listener takes connections on the pager's own address.
        QVERIFY(sendOne(c.ctx().server.pagerPort, "carol@example.org hi"));
        QCOMPARE(p.txtIncoming->count(), 2);
    }

    void controlsAtTheirPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("caption");
        const auto row = [](const char* name, const char* container, int l, int t, int w, int h,
                            const char* caption) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(container)
                                << QRect(l / 15, t / 15, w / 15, h / 15)
                                << QString::fromLatin1(caption);
        };
        row("Frame1", "frmPager", 120, 120, 6015, 975, "Paging Address");
        row("Label1", "Frame1", 120, 480, 1740, 192, "Email address to Page:");
        row("txtPageEmail", "Frame1", 1920, 480, 2652, 288, "");
        row("cmdAddressBook", "Frame1", 4680, 240, 1215, 255, "Address Book");
        row("cmdPage", "Frame1", 4680, 600, 1215, 255, "Page Now");
        row("Frame3", "frmPager", 120, 1080, 6012, 852, "Incoming Messages");
        row("txtIncoming", "Frame3", 120, 240, 5775, 450, "");
        row("Frame2", "frmPager", 120, 2040, 6015, 855, "Your Outgoing Message");
        row("txtOutgoing", "Frame2", 120, 240, 5775, 285, "");
        row("Label2", "Frame2", 120, 600, 5775, 195,
            "Type  message and enter Email address to activate the Page Now button");
        row("labStatus", "frmPager", 120, 3000, 2772, 252, "");
        row("cmdRetrieveVm", "frmPager", 3000, 3000, 1575, 255, "VoiceMail Program");
        row("cmdPagerOff", "frmPager", 4800, 3000, 1335, 255, "Turn Pager Off");
        row("cmdHide", "frmPager", 5520, 0, 615, 195, "Hide");
        row("Label3", "frmPager", 480, 3480, 5268, 252, nullptr);
    }
    void controlsAtTheirPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QRect, place);
        QFETCH(QString, caption);
        PagerClient c(closedLoopbackPort(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        QCOMPARE(p.size(), QSize(6255 / 15, 3780 / 15));
        auto* w = p.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->parentWidget()->objectName(), container);
        QCOMPARE(w->geometry(), place);
        if (caption.isNull()) return;
        if (auto* b = qobject_cast<QPushButton*>(w)) QCOMPARE(b->text(), caption);
        if (auto* l = qobject_cast<QLabel*>(w)) QCOMPARE(l->text(), caption);
        if (auto* g = qobject_cast<QGroupBox*>(w)) QCOMPARE(g->title(), caption);
        if (auto* e = qobject_cast<QLineEdit*>(w)) QCOMPARE(e->text(), caption);
    }

    void captionsTabOrderAndLimits()
    {
        PagerClient c(closedLoopbackPort(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        QCOMPARE(ui::textColour(p.Frame1), ui::Black);
        QCOMPARE(ui::textColour(p.Frame3), QColor(0, 128, 0));
        QCOMPARE(ui::textColour(p.Frame2), QColor(128, 0, 0));
        for (QGroupBox* f : {p.Frame1, p.Frame2, p.Frame3})
            QVERIFY(f->font().bold());
        // What the frames hold keeps plain black text.
        QCOMPARE(ui::textColour(p.Label2), ui::Black);
        QVERIFY(!p.txtOutgoing->font().bold());
        QVERIFY(!p.cmdPage->isEnabled());
        QCOMPARE(p.focusWidget(), p.txtOutgoing);
        QCOMPARE(p.txtOutgoing->nextInFocusChain(), p.cmdPagerOff);
        QTest::keyClicks(p.txtOutgoing, QString(90, QLatin1Char('x')));
        QCOMPARE(p.txtOutgoing->text().size(), 80);
        QCOMPARE(p.status(), QString());
    }

    // The address box must not occur within the user's own address (exact
    // comparison); Enter in the message box starts a page like Page Now.
    void selfPageTest_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("caught");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("own address") << Bob << true;
        QTest::newRow("its domain") << QStringLiteral("example.org") << true;
        QTest::newRow("other capitals") << QStringLiteral("Bob@Example.org") << false;
        QTest::newRow("someone else") << QStringLiteral("carol@example.org") << false;
    }
    void selfPageTest()
    {
        QFETCH(QString, address);
        QFETCH(bool, caught);
        FakeServer server;
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        p.st.blnBlink = true;
        p.txtPageEmail->setText(address);
        QTest::keyClicks(p.txtOutgoing, QStringLiteral("hello"));
        QTest::keyClick(p.txtOutgoing, Qt::Key_Return);
        if (caught) {
            QCOMPARE(p.status(), QStringLiteral("Cannot Page Yourself!"));
            QVERIFY(p.st.blnBlink);
            QVERIFY(!p.st.blnLookingUp);
            QVERIFY(p.cmdPagerOff->isEnabled());
            QTest::qWait(50);
            QCOMPARE(server.connectionCount(), 0);
            return;
        }
        QCOMPARE(p.status(), QStringLiteral("Connecting..."));
        QVERIFY(!p.st.blnBlink);
        QCOMPARE(p.st.bytConnectTicks, quint8(15));
        for (QPushButton* b : {p.cmdPagerOff, p.cmdRetrieveVm, p.cmdPage})
            QVERIFY(!b->isEnabled());
        QVERIFY(server.waitForBytes(1 + Bob.size() + 1 + address.size()));
        QCOMPARE(server.received(0),
                 (QStringLiteral("P") + Bob + QLatin1Char(' ') + address).toLatin1());
    }

    // Text the wire cannot carry is refused at Page Now: nothing is sent,
    // and the text stays for the user to change. Latin-1 still goes out.
    void textTheWireCannotCarry_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("refused");
        const QString carol = QStringLiteral("carol@example.org");
        QTest::newRow("euro sign") << carol << QStringLiteral("5\u20AC") << true;
        QTest::newRow("emoji") << carol << QStringLiteral("ok \U0001F44D") << true;
        QTest::newRow("address") << QStringLiteral("zo\u0107@example.org") << "hi" << true;
        QTest::newRow("Latin-1") << carol << QStringLiteral("caf\u00E9 at 5\u00A3") << false;
    }
    void textTheWireCannotCarry()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        QFETCH(bool, refused);
        FakeServer server;
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        p.txtPageEmail->setText(address);
        p.txtOutgoing->setText(message);
        QTest::keyClick(p.txtOutgoing, Qt::Key_Return);
        if (!refused) {
            QCOMPARE(p.status(), QStringLiteral("Connecting..."));
            return;
        }
        QCOMPARE(p.status(), PagerLink::CannotCarryStatus);
        QVERIFY(!p.st.blnLookingUp);
        QVERIFY(p.cmdPagerOff->isEnabled());
        QCOMPARE(p.txtOutgoing->text(), message);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }

    // Page Now follows both boxes once the address box holds text; an
    // address chosen in the address book arrives with the next tick.
    void tickEnablesPageNowAndTakesThePickedAddress()
    {
        PagerClient c(closedLoopbackPort(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        p.txtOutgoing->setText(QStringLiteral("hi"));
        p.tick();
        QVERIFY(!p.cmdPage->isEnabled()); // an empty address box leaves it alone
        c.ctx().strPickedAddress = QStringLiteral("carol@example.org");
        p.tick();
        QCOMPARE(p.txtPageEmail->text(), QStringLiteral("carol@example.org"));
        QCOMPARE(c.ctx().strPickedAddress, QString());
        p.tick();
        QVERIFY(p.cmdPage->isEnabled());
        p.txtOutgoing->clear();
        p.tick();
        QVERIFY(!p.cmdPage->isEnabled());
    }

    // Choosing in the address book puts the address into the box at the
    // next tick; the main window stays hidden.
    void addressBookHandsOver()
    {
        PagerClient c(closedLoopbackPort(), freePagerPort(), AddressA, Bob);
        c.client().folder().writeFile(QStringLiteral("adrbk.lst"),
                                      "[Carol]  carol@example.org\r\n");
        c.ctx().blnPagerMode = true;
        FrmPager& p = c.openPager();
        QTest::mouseClick(p.cmdAddressBook, Qt::LeftButton);
        FrmAddresses& book = c.windows().frmAddresses();
        QVERIFY(book.isVisible());
        book.lbAddresses->setCurrentRow(0);
        QTest::mouseDClick(book.lbAddresses->viewport(), Qt::LeftButton);
        QVERIFY(!book.isVisible());
        QVERIFY(!c.client().w().isVisible());
        p.tick();
        QCOMPARE(p.txtPageEmail->text(), QStringLiteral("carol@example.org"));
    }

    // A server that never accepts the lookup connection: given up on the
    // 14th tick.
    void lookupTimesOutOnTheFourteenthTick()
    {
        FullBacklogListener silent;
        QVERIFY(silent.ok());
        PagerClient c(silent.port(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        p.txtPageEmail->setText(QStringLiteral("carol@example.org"));
        p.txtOutgoing->setText(QStringLiteral("hi"));
        QTest::mouseClick(p.cmdPage, Qt::LeftButton); // disabled: nothing happens
        QCOMPARE(p.status(), QString());
        p.tick();
        QTest::mouseClick(p.cmdPage, Qt::LeftButton);
        QCOMPARE(p.status(), QStringLiteral("Connecting..."));
        for (int i = 0; i < 13; ++i)
            p.tick();
        QCOMPARE(p.status(), QStringLiteral("Connecting..."));
        QVERIFY(!p.cmdPagerOff->isEnabled());
        p.tick();
        QCOMPARE(p.status(), QStringLiteral("Unable to connect"));
        QCOMPARE(p.st.bytConnectTicks, quint8(0));
        QVERIFY(!p.st.blnLookingUp);
        QVERIFY(p.cmdPagerOff->isEnabled());
        QVERIFY(p.cmdRetrieveVm->isEnabled());
        QCOMPARE(p.tcpServer->element(PagerLink::LookupLink).state(), int(SocketControl::Closed));
    }

    // A pager port taken by another program is reported, not hidden.
    void listenerPortTaken()
    {
        const quint16 port = freePagerPort();
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress(AddressA), port));
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        QCOMPARE(p.status(), QStringLiteral("Unable to connect"));
        QCOMPARE(p.tcpServer->element(PagerLink::Listener).state(), int(SocketControl::Closed));
        QCOMPARE(p.Label3->text(), FrmPager::NotListeningText);
    }

    // Hide minimises; a close request does not hide the pager (the program
    // would run on unseen) but turns it off (leavingWithTheServerAway).
    void hideMinimisesAndCloseDoesNotHide()
    {
        FakeServer server; // takes the pager-off notice, never answers it
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        QVERIFY(!p.close());
        QVERIFY(p.isVisible());
        QTest::mouseClick(p.cmdHide, Qt::LeftButton);
        QVERIFY(p.isMinimized());
    }

    // The pager-off notice goes to the server; its close ends the program.
    // A Page Now pressed meanwhile does not take over the pager-off link.
    void turnPagerOffEndsWhenTheServerCloses()
    {
        FakeServer server;
        server.onData = [&server](int i, const QByteArray& bytes) {
            if (bytes.startsWith('P')) server.send("Not paging", i);
        };
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        FrmPager& p = c.openPager();
        p.st.blnBlink = true;
        QTest::mouseClick(p.cmdPagerOff, Qt::LeftButton);
        QVERIFY(!p.st.blnPagerOn);
        QVERIFY(!p.st.blnBlink);
        QCOMPARE(p.tcpServer->element(PagerLink::Listener).state(), int(SocketControl::Closed));
        p.txtPageEmail->setText(QStringLiteral("carol@example.org"));
        p.txtOutgoing->setText(QStringLiteral("hi"));
        p.link().pageNow();

        QVERIFY(server.waitForConnections(2));
        QTRY_COMPARE(p.status(), QStringLiteral("Not paging"));
        QStringList got{QString::fromLatin1(server.received(0)),
                        QString::fromLatin1(server.received(1))};
        got.sort();
        QCOMPARE(got, (QStringList{QStringLiteral("Pbob@example.org carol@example.org"),
                                   QStringLiteral("lbob@example.org")}));
        QCOMPARE(c.ended(), 0); // the refusal's close is not the pager-off link's
        server.closeConnection(server.received(0).startsWith('l') ? 0 : 1);
        QTRY_COMPARE(c.ended(), 1);
    }

    // With the server away the pager is still left: the notice that could
    // not go (refused, or never answered within the leave ticks) does not
    // hold the user. From the press on, the window no longer says that pages
    // reach the user, and none are taken.
    void leavingWithTheServerAway_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("silentServer");
        QTest::addColumn<bool>("toVoiceMail");
        QTest::newRow("Turn Pager Off, refused") << "off" << false << false;
        QTest::newRow("VoiceMail Program, refused") << "voicemail" << false << true;
        QTest::newRow("Turn Pager Off, silent server") << "off" << true << false;
        QTest::newRow("VoiceMail Program, silent server") << "voicemail" << true << true;
        QTest::newRow("close request, refused") << "close" << false << false;
    }
    void leavingWithTheServerAway()
    {
        QFETCH(QString, how);
        QFETCH(bool, silentServer);
        QFETCH(bool, toVoiceMail);
        FakeServer silent; // takes the link and never answers the notice
        PagerClient c(silentServer ? silent.port() : closedLoopbackPort(), freePagerPort(),
                      AddressA, Bob);
        FrmPager& p = c.openPager();
        QPointer<FrmPager> pager(&p);
        if (how == QLatin1String("close"))
            QVERIFY(!p.close());
        else
            QTest::mouseClick(how == QLatin1String("off") ? p.cmdPagerOff : p.cmdRetrieveVm,
                              Qt::LeftButton);
        QVERIFY(!p.st.blnPagerOn);
        QCOMPARE(p.Label3->text(), FrmPager::OffText);
        auto sender = connectSender(c.ctx().server.pagerPort);
        QVERIFY(waitClosed(*sender));
        if (silentServer) QVERIFY(silent.waitForBytes(1 + Bob.size()));
        for (int t = 0; t < PagerLink::LeaveTicks && pager && !pager->isHidden() && !c.ended();
             ++t) {
            QTest::qWait(20);
            if (pager) pager->tick();
        }
        if (toVoiceMail) {
            QTRY_VERIFY(c.client().w().isVisible());
            QVERIFY(!pager || !pager->isVisible());
            QCOMPARE(c.ended(), 0);
        } else {
            QTRY_COMPARE(c.ended(), 1);
        }
        // No later event of the notice's link leaves a second time.
        QTest::qWait(200);
        QCOMPARE(c.ended(), toVoiceMail ? 0 : 1);
    }

    // VoiceMail Program: the pager-off notice, then the main window comes
    // back, unloads the pager and logs in again.
    void voiceMailProgramLogsInAgain()
    {
        FakeServer server;
        closeOnSwitchAndPagerOff(server);
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        c.client().start();
        QVERIFY(switchToPager(c, server));
        FrmPager& p = c.w();
        QSignalSpy gone(&p, &QObject::destroyed);
        QTest::mouseClick(p.cmdRetrieveVm, Qt::LeftButton);
        QVERIFY(server.waitForConnections(2));
        QVERIFY(server.waitForBytes(1 + Bob.size(), 1));
        QCOMPARE(server.received(1), QByteArray("lbob@example.org"));
        QTRY_VERIFY(c.client().w().isVisible());
        QTRY_VERIFY(!c.windows().frmPager());
        QTRY_COMPARE(gone.count(), 1);
        QVERIFY(!c.ctx().blnBackFromPager);
        QCOMPARE(c.ended(), 0);
        QVERIFY(server.waitForConnections(3));
        QVERIFY(server.waitForBytes(1 + Bob.size(), 2));
        QCOMPARE(server.received(2), QByteArray("Lbob@example.org"));
        // A second switch makes a fresh pager on the same port.
        QVERIFY(switchToPager(c, server, 2));
        FrmPager& again = c.w();
        QVERIFY(again.st.blnPagerOn);
        QCOMPARE(again.tcpServer->element(PagerLink::Listener).state(),
                 int(SocketControl::Listening));
    }

    // VoiceMail Program pressed while a notice's prompt plays: the server
    // closes the pager-off link and the main window's poll unloads the pager
    // while the prompt wait is still under way. The pager, its multimedia
    // control and its links outlive that wait; the way back still works.
    void voiceMailProgramDuringANoticePrompt()
    {
        FakeServer server;
        closeOnSwitchAndPagerOff(server);
        PagerClient c(server.port(), freePagerPort(), AddressA, Bob);
        c.client().start();
        int link = 0;
        for (int round = 0; round < 3; ++round) {
            QVERIFY(switchToPager(c, server, link));
            FrmPager& p = c.w();
            bool unloadedMidPrompt = false;
            bool destroyedMidPrompt = false;
            connect(p.MMControl1, &MultimediaControl::modeChanged, &p, [&](int mode) {
                if (mode != MultimediaControl::ModePlaying) return;
                QTimer::singleShot(0, p.cmdRetrieveVm,
                                   [&] { QTest::mouseClick(p.cmdRetrieveVm, Qt::LeftButton); });
            });
            QPointer<FrmPager> pager(&p);
            QTimer poll;
            connect(&p, &QObject::destroyed, &poll,
                    [&] { destroyedMidPrompt = events::nestedRunActive(); });
            // The main window's poll runs inside the prompt wait; it is made
            // to run there at once rather than on its own 500 ms beat.
            connect(&poll, &QTimer::timeout, &poll, [&] {
                FrmClient& main = c.client().w();
                if (!main.isVisible() || !c.ctx().blnBackFromPager) return;
                unloadedMidPrompt = events::nestedRunActive();
                main.poll();
            });
            poll.start(5);
            auto sender = connectSender(c.ctx().server.pagerPort);
            sender->write("^Server restarts at 5");
            QVERIFY(waitClosed(*sender));
            QTRY_VERIFY(pager.isNull());
            QVERIFY(unloadedMidPrompt);
            QVERIFY(!destroyedMidPrompt);
            QCOMPARE(c.ended(), 0);
            link += 2;
            QVERIFY(server.waitForConnections(link + 1));
            QVERIFY(server.waitForBytes(1 + Bob.size(), link));
            QCOMPARE(server.received(link), QByteArray("Lbob@example.org"));
        }
    }
};

KESTRA_CLIENT_TEST_MAIN(TestPagerWindow)
#include "test_pager_window.moc"
