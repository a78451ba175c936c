// The server link: connect attempts, watchdog, link events, Disconnect,
// Reconnect and Close, against real loopback peers.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "audio/MultimediaControl.h"
#include "core/FrmClient.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Fifteen characters; the login the client sends is the letter L followed by this address, sixteen
// bytes in all. That is where the waitForBytes(16) calls below get their number, so a change of
// address must change them too.
const QString Bob = QStringLiteral("bob@example.org");
}

// Each test builds its own ClientFixture and its own peer: a FakeServer that accepts, a closed
// port that refuses, or a FullBacklogListener that leaves the connect hanging. The window's
// widgets and its state `st` are then read directly. Where a FakeServer is used it is declared
// before the fixture, so it is destroyed after the client that talks to it.
class TestServerLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorsShowTheirTextsAndOfferReconnect_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("text");
        // Numbers 10060 and 10061 replace the description with a fixed text; another number, such
        // as 10054, is shown as "Error:", the number and the description with nothing between
        // them.
        QTest::newRow("timed out") << 10060 << "Connection timed out"
                                   << "Kestra System Offline";
        QTest::newRow("refused") << 10061 << "Connection is forcefully rejected"
                                 << "All Ports In Use";
        QTest::newRow("other") << 10054 << "The connection is reset by remote side"
                               << "Error:10054The connection is reset by remote side";
    }
    void errorsShowTheirTextsAndOfferReconnect()
    {
        QFETCH(int, number);
        QFETCH(QString, description);
        QFETCH(QString, text);
        FakeServer server;
        ClientFixture c(server.port(), Bob);
        c.start();
        FrmClient& w = c.w();
        // An enabled Disconnect button shows that the link is up. Without this wait the real
        // connect could finish after the injected error and overwrite its text.
        QTRY_VERIFY(w.cmdDisconnect->isEnabled());
        // The poll is stepped here; left running, it would run inside the
        // error's prompt.
        w.Timer2->stop();
        w.link().onError(0, number, description);
        QCOMPARE(linkStatusSentence(w), text);
        // The error leaves this flag at 1 for the next poll() to act on. Once that poll has run,
        // the buttons must offer Reconnect and the flag must be back at 0.
        QCOMPARE(w.st.intLinkError, 1);
        w.poll();
        QVERIFY(w.cmdReconnect->isEnabled());
        QVERIFY(!w.cmdDisconnect->isEnabled());
        QCOMPARE(w.st.intLinkError, 0);
    }

    // The same texts come from real failures of the socket layer.
    void realRefusalAndTimeOut()
    {
        ClientFixture refused(closedLoopbackPort(), Bob);
        refused.start();
        QTRY_COMPARE(refused.w().txtLinkstatus->text(), QStringLiteral("All Ports In Use"));
        QTRY_VERIFY(refused.w().cmdReconnect->isEnabled());
        QVERIFY(!refused.w().cmdDisconnect->isEnabled());

        FullBacklogListener silent;
        QVERIFY(silent.ok());
        ClientFixture timedOut(silent.port(), Bob);
        // Set before start(), so that it governs the first attempt. The short limit lets the
        // time-out happen well inside the five seconds QTRY_COMPARE waits by default.
        timedOut.w().tcpServer->setConnectTimeout(300);
        timedOut.start();
        QTRY_COMPARE(timedOut.w().txtLinkstatus->text(), QStringLiteral("Kestra System Offline"));
    }

    // A server that never answers: the watchdog blinks and gives up after 20
    // ticks at start-up and after 60 on Reconnect, as if the server closed.
    void watchdogGivesUp()
    {
        FullBacklogListener silent;
        QVERIFY(silent.ok());
        ClientFixture c(silent.port(), Bob);
        c.start();
        FrmClient& w = c.w();
        // With the timers stopped, only the loops below advance the countdown; one stray tick
        // would make the exact counts of 19 and 20 wrong.
        w.Timer1->stop();
        w.Timer2->stop();
        // Put there by hand, so that the count of 0 after giving up proves the inbox was emptied
        // and was not merely empty from the start.
        w.txtInbox->addItem(QStringLiteral("old row"));
        QStringList shown;
        for (int i = 0; i < 19; ++i) {
            w.tick();
            shown << w.txtLinkstatus->text();
        }
        // The blink starts with the text: ticks 1 and 3 show it and tick 2 leaves the label blank.
        QCOMPARE(shown.mid(0, 3), (QStringList{QStringLiteral("Connecting to server..."), QString(),
                                               QStringLiteral("Connecting to server...")}));
        QVERIFY(!w.cmdReconnect->isEnabled());
        // The 20th tick is the one that gives up. It also drops the hanging attempt, which is why
        // the socket must read Closed below.
        w.tick();
        QCOMPARE(w.txtLinkstatus->text(), QStringLiteral("Server Offline"));
        QVERIFY(w.cmdReconnect->isEnabled());
        QVERIFY(!w.cmdDisconnect->isEnabled());
        QCOMPARE(w.txtInbox->count(), 0);
        QCOMPARE(w.tcpServer->element(0).state(), int(SocketControl::Closed));

        QTest::mouseClick(w.cmdReconnect, Qt::LeftButton);
        QVERIFY(!w.cmdReconnect->isEnabled());
        QCOMPARE(w.st.bytConnectCountdown, quint8(60));
        for (int i = 0; i < 59; ++i)
            w.tick();
        // After 59 of the 60 ticks the label may be in either phase of its blink, so the check is
        // only that the client has not given up yet.
        QVERIFY(w.txtLinkstatus->text() != QStringLiteral("Server Offline"));
        w.tick();
        QCOMPARE(w.txtLinkstatus->text(), QStringLiteral("Server Offline"));
    }

    // After a real login with a row chosen, the server's close takes back
    // what the login gave.
    void serverClosingTheLink()
    {
        FakeServer server;
        // Whatever the client sends, its login first, is answered with a list holding one message,
        // which gives the test a row to choose.
        server.onData = [&](int i, const QByteArray&) { server.send("        1a@x.org 1\r\n", i); };
        ClientFixture c(server.port(), Bob);
        c.start();
        FrmClient& w = c.w();
        // Page becoming enabled is the sign that the reply to the login has been handled. Choosing
        // the row then enables Retrieve, so the close has both buttons to take back.
        QTRY_VERIFY_WITH_TIMEOUT(w.cmdPage->isEnabled(), 5000);
        w.txtInbox->setCurrentRow(0);
        QVERIFY(w.cmdRetrieve->isEnabled());
        server.closeConnection();
        QTRY_COMPARE(w.txtLinkstatus->text(), QStringLiteral("Server Offline"));
        QCOMPARE(w.st.intLoggedIn, 0);
        QVERIFY(w.cmdReconnect->isEnabled());
        QVERIFY(!w.cmdDisconnect->isEnabled());
        QVERIFY(!w.cmdRetrieve->isEnabled());
        QVERIFY(!w.cmdPage->isEnabled());
        QVERIFY(w.cmdClose->isEnabled());
        QCOMPARE(w.txtInbox->count(), 0);
    }

    // After the user asked for the pager, the server's close switches
    // windows instead of reporting the server offline.
    void closeAfterPagerSwitchHidesTheMainWindow()
    {
        FakeServer server;
        ClientFixture c(server.port(), Bob);
        c.start();
        FrmClient& w = c.w();
        QTRY_VERIFY(w.cmdDisconnect->isEnabled());
        // Both flags are set by hand, so no pager needs to run. The close must use up the switch
        // request, returning it to 0, and end the login as well.
        w.st.intPagerSwitch = -1;
        w.st.intLoggedIn = 1;
        server.closeConnection();
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(w.st.intPagerSwitch, 0);
        QCOMPARE(w.st.intLoggedIn, 0);
        // The text from the connect is still there, which shows that the close did not go through
        // the "Server Offline" path.
        QCOMPARE(w.txtLinkstatus->text(), QStringLiteral("Connected to Voicemail Server #1"));
    }

    void disconnectThenReconnectLogsInAfresh()
    {
        FakeServer server;
        ClientFixture c(server.port(), Bob);
        c.start();
        FrmClient& w = c.w();
        // Waits for the whole login, so that Disconnect acts on a link that is up and in use.
        QVERIFY(server.waitForBytes(16));
        w.txtRecipient->setText(QStringLiteral("carol@example.org"));
        w.txtInbox->addItem(QStringLiteral("row"));
        w.st.intLoggedIn = 1;
        const QList<QPushButton*> lockedByDisconnect{w.cmdRecord, w.cmdPreview, w.cmdRetrieve,
                                                     w.cmdPlay,   w.cmdSave,    w.cmdPage};
        // Enabled by hand first: a button that was already disabled would pass the check after
        // Disconnect without Disconnect having done anything.
        for (QPushButton* b : lockedByDisconnect)
            b->setEnabled(true);
        w.setStatus(QStringLiteral("Waiting"));

        QTest::mouseClick(w.cmdDisconnect, Qt::LeftButton);
        for (QPushButton* b : lockedByDisconnect)
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QCOMPARE(w.Status->text(), QString());
        QCOMPARE(w.txtLinkstatus->text(), QStringLiteral("Disconnected"));
        QCOMPARE(w.st.intLoggedIn, 0);
        QCOMPARE(w.txtRecipient->text(), QString());
        QCOMPARE(w.txtInbox->count(), 0);
        QVERIFY(w.cmdReconnect->isEnabled());
        QVERIFY(!w.cmdDisconnect->isEnabled());
        // The server must see the connection drop too; the window's own texts and buttons would
        // not prove that.
        QVERIFY(server.waitForDisconnect(0));

        QTest::mouseClick(w.cmdReconnect, Qt::LeftButton);
        QVERIFY(server.waitForConnections(2));
        // The second argument picks the connection: 0 was the one disconnected, 1 is the new one.
        // It must carry a complete login of its own, sent without the address being typed again.
        QVERIFY(server.waitForBytes(16, 1));
        QCOMPARE(server.received(1), QByteArray("Lbob@example.org"));
        QTRY_VERIFY(w.cmdDisconnect->isEnabled());
    }

    // Which prompt each link event plays, as opened on the window's
    // multimedia control.
    void promptForEachEvent_data()
    {
        QTest::addColumn<QByteArray>("reply"); // empty: the server closes instead
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("no messages") << QByteArray("        0< You Have No Messages >") << "server"
                                     << "Nonew.wav";
        QTest::newRow("messages") << QByteArray("        1a@x.org 1\r\n") << "server"
                                  << "Newmail.wav";
        QTest::newRow("server closes") << QByteArray() << "server"
                                       << "Hostoff.wav";
        QTest::newRow("refused (10061)") << QByteArray() << "none"
                                         << "Inuse.wav";
        QTest::newRow("timed out (10060)") << QByteArray() << "silent"
                                           << "Hostoff.wav";
    }
    void promptForEachEvent()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, peer);
        QFETCH(QString, prompt);
        FakeServer server;
        // Runs when the client's login arrives. In the rows with peer "none" or "silent" no client
        // reaches this server, so their empty reply plays no part.
        server.onData = [&](int i, const QByteArray&) {
            reply.isEmpty() ? server.closeConnection(i) : server.send(reply, i);
        };
        FullBacklogListener silent;
        const quint16 port = peer == QLatin1String("server")   ? server.port()
                             : peer == QLatin1String("silent") ? silent.port()
                                                               : closedLoopbackPort();
        ClientFixture c(port, Bob);
        FrmClient& w = c.w();
        w.tcpServer->setConnectTimeout(300);
        QStringList played;
        QObject scope; // ends the connection before `played` goes
        // Connected before start(), so that the first prompt cannot be missed. The name is taken
        // at the moment playing begins, because the control may be given another file later.
        connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (mode == MultimediaControl::ModePlaying)
                played << QFileInfo(w.MMControl1->fileName()).fileName();
        });
        c.start();
        QTRY_VERIFY_WITH_TIMEOUT(!played.isEmpty(), 5000);
        // Leaves time for a wrong second prompt to begin. The whole list is compared, so an event
        // that played two prompts would fail here even if the first was right.
        QTest::qWait(200);
        QCOMPARE(played, QStringList{prompt});
    }

    void closeProgramClosesTheLinkFirst()
    {
        FakeServer server;
        ClientFixture c(server.port(), Bob);
        c.start();
        QVERIFY(server.waitForBytes(16));
        QTest::mouseClick(c.w().cmdClose, Qt::LeftButton);
        // The window object outlives the program's end in this fixture, so it can be closed a
        // second time, taking the count to 2, and its socket can still be examined.
        QCOMPARE(c.ended(), 1);
        c.w().close(); // the title bar's close is the same
        QCOMPARE(c.ended(), 2);
        QCOMPARE(c.w().tcpServer->element(0).state(), int(SocketControl::Closed));
        QVERIFY(server.waitForDisconnect(0));
    }

    // The server setting as a user writes it in server.ini: a host name is
    // looked up when connecting; a value that cannot be used is named in the
    // link status and nothing is connected, at start-up too.
    void serverSettingReachesTheLinkStatus_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("connects");
        QTest::newRow("dotted address") << "address=127.0.0.1\nport=%1\n"
                                        << "Connected to Voicemail Server #1" << true;
        QTest::newRow("empty values stand for the defaults")
            << "address=\nport=%1\npagerPort=\nbindAddress=\n"
            << "Connected to Voicemail Server #1" << true;
        QTest::newRow("host name") << "address=localhost\nport=%1\n"
                                   << "Connected to Voicemail Server #1" << true;
        // The .invalid domain is reserved and never resolves, so this row gives the same result on
        // any network.
        QTest::newRow("name that does not resolve")
            << "address=no-such-host.invalid\nport=%1\n"
            << "Error:11001Authoritative answer: Host not found" << false;
        QTest::newRow("unusable address")
            << "address=server one\nport=%1\n"
            << "server.ini: address \"server one\" is not a host name or IPv4 address" << false;
        QTest::newRow("unusable port")
            << "address=127.0.0.1\nport=70000\n"
            << "server.ini: port \"70000\" is not a port (1-65535)" << false;
        // The main address and port are good here, yet the bad pager port alone must keep the
        // client from connecting.
        QTest::newRow("unusable pager port")
            << "address=127.0.0.1\nport=%1\npagerPort=x\n"
            << "server.ini: pagerPort \"x\" is not a port (1-65535)" << false;
    }
    void serverSettingReachesTheLinkStatus()
    {
        QFETCH(QString, ini);
        QFETCH(QString, status);
        QFETCH(bool, connects);
        FakeServer server;
        ClientFixture c(server.port(), Bob);
        // %1 becomes the fake server's port, so a client that wrongly connected would be counted.
        // The 70000 row has no %1 and keeps its text unchanged.
        c.folder().writeFile(ProgramFolder::ServerSettingsFile, ini.arg(server.port()).toUtf8());
        // Replaces the fixture's own settings and must come before start(), which connects with
        // whatever the context holds.
        c.ctx().server = ServerSettings::load(c.folder().file(ProgramFolder::ServerSettingsFile));
        c.start();
        FrmClient& w = c.w();
        // Looking up a host name can take longer than the usual five seconds, hence the larger
        // limit.
        QTRY_COMPARE_WITH_TIMEOUT(linkStatusSentence(w), status, 15000);
        QVERIFY(w.isVisible());
        QCOMPARE(server.connectionCount(), connects ? 1 : 0);
        w.poll();
        QCOMPARE(w.cmdReconnect->isEnabled(), !connects);
    }

    // After saving the address the connect call itself may fail (no usable
    // server address): the window says why and offers Reconnect.
    void connectCallFailureAfterSavingTheAddress()
    {
        ClientFixture c(closedLoopbackPort());
        // Set past ServerSettings::load, which would have refused this text with a server.ini
        // message as in the test above. The failure therefore comes from the connect call, as a
        // host that is not found.
        c.ctx().server.address = QStringLiteral("server one");
        c.start();
        FrmClient& w = c.w();
        QTest::keyClicks(w.txtYourEmail, Bob);
        QTest::keyClick(w.txtYourEmail, Qt::Key_Return);
        // Compared without waiting: the failure must already be on show when the key press
        // returns. The same holds for the click on Reconnect below, which must fail alike and
        // leave the button enabled for another try.
        QCOMPARE(linkStatusSentence(w),
                 QStringLiteral("Error:11001Authoritative answer: Host not found"));
        QVERIFY(w.cmdReconnect->isEnabled());
        QVERIFY(w.isVisible());
        QTest::mouseClick(w.cmdReconnect, Qt::LeftButton);
        QCOMPARE(linkStatusSentence(w),
                 QStringLiteral("Error:11001Authoritative answer: Host not found"));
        QVERIFY(w.cmdReconnect->isEnabled());
    }
};

// The variant without GUILESS, because these tests create widgets, which Qt allows only under a
// QApplication.
KESTRA_CLIENT_TEST_MAIN(TestServerLink)
#include "test_serverlink.moc"
