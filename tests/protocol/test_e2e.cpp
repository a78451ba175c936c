// Two clients, each in its own program folder, exchange a voice message
// through the real reference server.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "FakeServer.h"
#include "ServerProcess.h"
#include "core/FrmClient.h"
#include "core/Ui.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aliceSendsBobRetrieves()
    {
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QCOMPARE(server.runCommand({"user", "add", Bob}), 0);

        // A real wave file stands in for Alice's recording.
        QFile wave(testShareDir() + QStringLiteral("/Newmail.wav"));
        QVERIFY(wave.open(QIODevice::ReadOnly));
        const QByteArray recording = wave.readAll();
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
        QVERIFY(bob.w().st.blnListReady);
        QVERIFY2(bob.w().txtInbox->item(0)->text().contains(Alice),
                 qPrintable(bob.w().txtInbox->item(0)->text()));
        bob.w().txtInbox->setCurrentRow(0);
        QTest::mouseClick(bob.w().cmdRetrieve, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bob.w().st.intRetrieving, 0, 10000);
        QCOMPARE(bob.folder().readFile(QStringLiteral("Incoming.Wav")), recording);
        // The replay at the end gives Retrieve back for the same message.
        QTRY_VERIFY_WITH_TIMEOUT(bob.w().cmdRetrieve->isEnabled(), 10000);

        // An address the server does not know.
        sendRecording(alice.w(), QStringLiteral("nobody@example.org"));
        QTRY_COMPARE_WITH_TIMEOUT(alice.w().txtRecipient->text(),
                                  QStringLiteral("Recipient Is Unknown (Click Here)"), 10000);
        QCOMPARE(ui::textColour(alice.w().txtRecipient), ui::Red);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
