// Two clients, each in its own program folder, exchange a voice message
// through the real reference server.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "ServerProcess.h"
#include "SqliteTables.h"
#include "audio/MultimediaControl.h"
#include "core/FrmClient.h"
#include "core/Ui.h"

#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
} // namespace

// Each slot builds its own server and clients as locals, so nothing carries over from one slot to
// the next. The inbox counts checked below rely on a store that starts without messages. The
// windows and the test share one thread, so waits must run the event loop or the clients make no
// progress.
class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aliceSendsBobRetrieves()
    {
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Bob has to be known to the server before Alice sends, because he has not logged in yet.
        // An address that was never added gets the refusal tested at the end of this slot.
        QCOMPARE(server.runCommand({"user", "add", Bob}), 0);

        // A real wave file stands in for Alice's recording.
        QFile wave(testShareDir() + QStringLiteral("/Newmail.wav"));
        QVERIFY(wave.open(QIODevice::ReadOnly));
        const QByteArray recording = wave.readAll();
        // Guards the later comparison: an empty or wrong file could otherwise travel through and
        // still compare equal.
        QVERIFY(recording.startsWith("RIFF"));

        ClientFixture alice(server.port(), Alice);
        alice.folder().writeFile(QStringLiteral("Msg.Dat"), recording);
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        sendRecording(alice.w(), Bob);
        QVERIFY(waitSendAcknowledged(alice.w()));
        QVERIFY(!alice.w().cmdSend->isEnabled());

        ClientFixture bob(server.port(), Bob);
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        QCOMPARE(bob.w().txtInbox->count(), 1);
        // A count of 1 does not prove that a message is listed: Carol's inbox in the next slot
        // also has one row, but with blnListReady false. The flag tells the two cases apart.
        QVERIFY(bob.w().st.blnListReady);
        QVERIFY2(bob.w().txtInbox->item(0)->text().contains(Alice),
                 qPrintable(bob.w().txtInbox->item(0)->text()));
        bob.w().txtInbox->setCurrentRow(0);
        QTest::mouseClick(bob.w().cmdRetrieve, Qt::LeftButton);
        // The file is compared only after intRetrieving is back at 0, since Incoming.Wav may be
        // incomplete while the transfer runs.
        QTRY_COMPARE_WITH_TIMEOUT(bob.w().st.intRetrieving, 0, 10000);
        QCOMPARE(bob.folder().readFile(QStringLiteral("Incoming.Wav")), recording);
        // The replay at the end gives Retrieve back for the same message.
        QTRY_VERIFY_WITH_TIMEOUT(bob.w().cmdRetrieve->isEnabled(), 10000);

        // An address the server does not know.
        sendRecording(alice.w(), QStringLiteral("nobody@example.org"));
        // The refusal replaces the address in the recipient field itself, so the wait is on that
        // text and not on Status.
        QTRY_COMPARE_WITH_TIMEOUT(alice.w().txtRecipient->text(),
                                  QStringLiteral("Recipient Is Unknown (Click Here)"), 10000);
        QCOMPARE(ui::textColour(alice.w().txtRecipient), ui::Red);
    }

    // A server in closed mode refuses an address it was not given: the
    // window says so, shows no list, plays no new-mail prompt and offers
    // nothing but Reconnect, which logs in once the address is admitted.
    void refusedLoginInClosedMode()
    {
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        server.setExtraArguments({"--closed"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        ClientFixture carol(server.port(), QStringLiteral("carol@example.org"));
        FrmClient& w = carol.w();
        // Locals are destroyed in reverse order, so the window in `carol` outlives both of these
        // and could still change mode while it closes.
        QStringList played;
        QObject scope; // ends the connection before `played` goes
        // Connected before start() so that a prompt played during login is recorded too.
        connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (mode == MultimediaControl::ModePlaying) played << w.MMControl1->fileName();
        });
        carol.start();
        QTRY_COMPARE_WITH_TIMEOUT(w.txtLinkstatus->text(), QStringLiteral("Login Refused"), 10000);
        QCOMPARE(w.Status->text(), QStringLiteral("Address not admitted by this server"));
        // The checks that follow are for things that must not happen. Without this pause they
        // could pass before a late list or prompt had time to arrive.
        QTest::qWait(300);
        QCOMPARE(w.txtInbox->count(), 0);
        QCOMPARE(w.st.intLoggedIn, 0);
        QCOMPARE(played, QStringList{});
        for (QPushButton* off : {w.cmdRetrieve, w.cmdRecord, w.cmdPage, w.cmdDisconnect})
            QVERIFY2(!off->isEnabled(), qPrintable(off->objectName()));
        QVERIFY(w.cmdReconnect->isEnabled());

        // The address is admitted while the server runs, and the same window then reconnects
        // without a restart of either side.
        QCOMPARE(server.runCommand({"user", "add", "carol@example.org"}), 0);
        QTest::mouseClick(w.cmdReconnect, Qt::LeftButton);
        QVERIFY(waitLoggedIn(w));
        QCOMPARE(w.txtInbox->count(), 1);
        QVERIFY(!w.st.blnListReady);
    }

    void messagePurgedAfterTheListShowsAsNotRetrieved()
    {
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.runCommand({"user", "add", Bob}), 0);
        ClientFixture alice(server.port(), Alice);
        // 4 + 3000 = 3004 bytes that only begin like a wave file. Playable sound is not needed,
        // because the message is purged before Bob fetches it.
        alice.folder().writeFile(QStringLiteral("Msg.Dat"),
                                 QByteArray("RIFF") + QByteArray(3000, 'a'));
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        sendRecording(alice.w(), Bob);
        // Bob may log in only after the send is over, or his list could be fetched before the
        // message is stored.
        QTRY_VERIFY_WITH_TIMEOUT(alice.w().cmdDisconnect->isEnabled(), 10000);

        ClientFixture bob(server.port(), Bob);
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        QCOMPARE(bob.w().txtInbox->count(), 1);
        QVERIFY(bob.w().st.blnListReady);
        // Retention removes the message while it is listed.
        SqliteTables store;
        QVERIFY(store.open(server.dataDir()));
        // The time passed in lies 40 days ahead (40 * 24 * 3600 = 3,456,000 seconds), so a message
        // stored moments ago is already old enough to purge. The result must be 1, which proves
        // that Bob's listed message is gone.
        QCOMPARE(store.purgeBatch(QDateTime::currentSecsSinceEpoch() + 40 * 24 * 3600, 30, 7, 500,
                                  std::nullopt),
                 1);

        bob.w().txtInbox->setCurrentRow(0);
        QTest::mouseClick(bob.w().cmdRetrieve, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bob.w().Status->text(),
                                  QStringLiteral("Message Could Not Be Retrieved"), 10000);
        QCOMPARE(bob.w().st.intRetrieving, 0);
        QVERIFY(!QFile::exists(bob.folder().path() + QStringLiteral("/Incoming.Wav")));
        // The casts give the braced list a single element type; buttons and a list widget together
        // would not deduce one.
        for (QWidget* control :
             {static_cast<QWidget*>(bob.w().cmdRetrieve), static_cast<QWidget*>(bob.w().cmdRecord),
              static_cast<QWidget*>(bob.w().txtInbox),
              static_cast<QWidget*>(bob.w().cmdDisconnect)})
            QVERIFY(control->isEnabled());
        // Still logged in: nothing played, and the link is not lost.
        QTest::qWait(500);
        // Login state and Status are read after the pause, so a delayed disconnect or an
        // overwritten message would show up here.
        QCOMPARE(bob.w().st.intLoggedIn, 1);
        QCOMPARE(bob.w().Status->text(), QStringLiteral("Message Could Not Be Retrieved"));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
