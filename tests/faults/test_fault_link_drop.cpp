// The line to the real server drops in the middle of a download and of an
// upload: the client empties its list, offers Reconnect, holds no file open
// and locks no control for good, and the next transfer succeeds.

#include "ClientFixture.h"
#include "ClientTestMain.h"
#include "LinkRelay.h"
#include "PatternBytes.h"
#include "ProtocolHarness.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "core/FrmClient.h"
#include "protocol/RetrieveFlow.h"
#include "wire/Wire.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Incoming = QStringLiteral("Incoming.Wav");
const QString Recording = QStringLiteral("Msg.Dat");

// Alice's client on the real server through a relay that can be slowed and
// cut; Bob has an account.
struct Line {
    // Members are destroyed in reverse, so the client goes before the relay it talks through, and
    // the relay before the server.
    ServerProcess server;
    std::unique_ptr<LinkRelay> relay;
    std::unique_ptr<ClientFixture> client;
    QStringList statusTexts;

    // A test that needs mail waiting at login calls the two halves itself and stores the message
    // in between.
    bool start() { return startServer() && connectClient(); }
    bool startServer()
    {
        if (!server.start()) return false;
        for (const QString& who : {Alice, Bob}) {
            RawClient c(server.port());
            // A reply no longer than the lead field counts as a failed login.
            if (c.login(who).size() <= wire::LeadFieldLength) return false;
        }
        return true;
    }
    bool connectClient()
    {
        relay = std::make_unique<LinkRelay>(server.port());
        client = std::make_unique<ClientFixture>(relay->port(), Alice);
        // Connected before start(), so texts set during the first login are recorded too.
        QObject::connect(&w(), &FrmClient::statusTextSet, relay.get(),
                         [this](const QString& t) { statusTexts << t; });
        client->start();
        return loggedIn();
    }
    FrmClient& w() { return client->w(); }
    bool loggedIn()
    {
        // Two waits of up to 5 s each, as the login flag alone does not show that the controls are
        // back.
        return QTest::qWaitFor([this] { return w().st.intLoggedIn == 1; }, 5000) &&
               QTest::qWaitFor([this] { return w().cmdRecord->isEnabled(); }, 5000);
    }
    bool reconnect()
    {
        QTest::mouseClick(w().cmdReconnect, Qt::LeftButton);
        return loggedIn();
    }
    QString file(const QString& name) const { return client->folder().file(name); }

    // What the server lists for Bob, and Bob's messages' bodies.
    QList<QByteArray> bobsBodies()
    {
        // Goes straight to the server, so a slowed or cut relay does not affect it. An empty
        // mailbox gives an empty list.
        RawClient bob(server.port());
        QList<QByteArray> bodies;
        for (const QByteArray& line : listLines(bob.login(Bob)))
            bodies << bob.retrieve(line);
        return bodies;
    }

    // After a drop: the list emptied, Reconnect offered, nothing held open.
    QString afterDrop(const QString& openFile)
    {
        // Gathers every deviation, so one failed comparison names them all, as in "list not
        // emptied, Reconnect locked"; empty means all is well. It looks once without waiting, so
        // callers first wait for the client to notice the drop.
        QStringList wrong;
        if (w().txtInbox->count() != 0) wrong << "list not emptied";
        if (w().txtLinkstatus->text() != QLatin1String("Server Offline"))
            wrong << "link status " + w().txtLinkstatus->text();
        if (!w().cmdReconnect->isEnabled()) wrong << "Reconnect locked";
        if (isOpenInThisProcess(file(openFile))) wrong << openFile + " still open";
        return wrong.join(QStringLiteral(", "));
    }
};

const QStringList GivenBackAfterLogin{"cmdRecord", "cmdPage",      "cmdDisconnect",
                                      "cmdClose",  "txtRecipient", "txtInbox"};
} // namespace

// Both tests slow the relay, cut it once more than 64 KB have passed, check the client, then lift
// the rate, reconnect and repeat the transfer. Each builds its own Line, so nothing carries over.
class TestFaultLinkDrop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void duringADownload()
    {
        Line line;
        QVERIFY2(line.startServer(), qPrintable(line.server.errorString()));
        const QByteArray body = patternBytes(600 * 1024);
        {
            RawClient bob(line.server.port());
            bob.login(Bob);
            QCOMPARE(bob.sendMessage(Alice, body), QByteArray("Message stored"));
        }
        QVERIFY(line.connectClient());
        QTRY_COMPARE(line.w().txtInbox->count(), 1);

        // Slowed only after login. The cut then falls inside the message: 65536 of 614400 bytes is
        // a little over a tenth.
        line.relay->setRate(2048);
        line.w().txtInbox->setCurrentRow(0);
        line.w().retrieveFlow().rowClicked(0);
        QTest::mouseClick(line.w().cmdRetrieve, Qt::LeftButton);
        QTRY_VERIFY(line.w().st.lngReceived > 64 * 1024);
        line.relay->cut();
        QTRY_COMPARE(line.w().st.intRetrieving, 0);
        QCOMPARE(line.afterDrop(Incoming), QString());

        // The repeated download has to finish within the default five seconds of QTRY_VERIFY, so
        // the slow rate must go first.
        line.relay->setRate(0);
        QVERIFY(line.reconnect());
        // The broken download must not have cost Alice the message: it is listed again.
        QTRY_COMPARE(line.w().txtInbox->count(), 1);
        QCOMPARE(controlMismatches(line.w(), GivenBackAfterLogin, {}), QString());
        line.w().txtInbox->setCurrentRow(0);
        line.w().retrieveFlow().rowClicked(0);
        // From here on the list holds only texts of the second attempt.
        line.statusTexts.clear();
        QTest::mouseClick(line.w().cmdRetrieve, Qt::LeftButton);
        QTRY_VERIFY(line.statusTexts.contains(QStringLiteral("File Transfer Complete")));
        QTRY_COMPARE(line.w().st.intRetrieving, 0);
        QCOMPARE(line.client->folder().readFile(Incoming), body);
        QVERIFY(!isOpenInThisProcess(line.file(Incoming)));
    }

    void duringAnUpload()
    {
        Line line;
        QVERIFY2(line.start(), qPrintable(line.server.errorString()));
        const QByteArray recording = patternBytes(300 * 1024);
        line.client->folder().writeFile(Recording, recording);
        // The recording was written straight to the folder, so the control is enabled by hand
        // before poll() runs.
        line.w().cmdPreview->setEnabled(true);
        line.w().txtRecipient->setText(Bob);
        line.w().poll();
        QVERIFY(line.w().cmdSend->isEnabled());

        line.relay->setRate(2048);
        // The relay has already counted the login's bytes, so progress is measured as a
        // difference.
        const qint64 before = line.relay->upstream();
        QTest::mouseClick(line.w().cmdSend, Qt::LeftButton);
        QTRY_VERIFY(line.relay->upstream() - before > 64 * 1024);
        line.relay->cut();
        // Either ending is accepted. The list keeps earlier texts, so one that was quickly
        // replaced is still found.
        QTRY_VERIFY(line.statusTexts.contains(QStringLiteral("Voicemail Not Sent")) ||
                    line.statusTexts.contains(QStringLiteral("Voicemail Not Confirmed")));
        QCOMPARE(line.afterDrop(Recording), QString());
        QCOMPARE(controlMismatches(line.w(),
                                   {"cmdRecord", "cmdPreview", "txtRecipient", "txtInbox"}, {}),
                 QString());
        // The server keeps nothing of a message cut off.
        QCOMPARE(line.bobsBodies(), QList<QByteArray>());

        line.relay->setRate(0);
        QVERIFY(line.reconnect());
        QCOMPARE(controlMismatches(line.w(), GivenBackAfterLogin, {}), QString());
        // Recording and recipient are not set up again: the second attempt must work with what the
        // cut left behind.
        line.w().poll();
        QVERIFY(line.w().cmdSend->isEnabled());
        QTest::mouseClick(line.w().cmdSend, Qt::LeftButton);
        QTRY_VERIFY(line.w().cmdDisconnect->isEnabled());
        // Each retry logs Bob in afresh. Exactly one body may appear, so a leftover of the first
        // attempt or a duplicate fails here.
        QTRY_COMPARE(line.bobsBodies(), QList<QByteArray>{recording});
        QVERIFY(!isOpenInThisProcess(line.file(Recording)));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestFaultLinkDrop)
#include "test_fault_link_drop.moc"
