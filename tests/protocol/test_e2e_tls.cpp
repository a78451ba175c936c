// Clients with tls=on against the real server with --tls: a voice message
// end to end through a relay that sees only ciphertext, the server's
// certificate pinned on first use and a changed one stopping the link, a
// second key refused for an owned address, and a plain side against a TLS
// side (or a full TLS server) ending with a clear text.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "LinkRelay.h"
#include "ServerProcess.h"
#include "TlsListener.h"
#include "core/FrmClient.h"
#include "core/PrivateLinks.h"
#include "core/SocketErrors.h"
#include "wire/Wire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTcpSocket>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");

QString firstRow(FrmClient& w)
{
    return w.txtInbox->count() > 0 ? w.txtInbox->item(0)->text() : QString();
}

struct TlsClient : ClientFixture {
    TlsClient(quint16 port, const QString& address) : ClientFixture(port, address)
    {
        ctx().server.tls = true;
    }
};

// The server's refusal as the user meets it: the link status says so and
// the reason stands in the status line.
bool showsRefusal(FrmClient& w, const QString& why)
{
    return w.txtLinkstatus->text() == QLatin1String("Login Refused") && w.Status->text() == why;
}

QString failureText(int number)
{
    return socketerrors::make(number).description;
}
} // namespace

class TestEndToEndTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void voiceMessageSeenOnlyAsCiphertext()
    {
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        server.setExtraArguments({"--tls"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QString fingerprint;
        QCOMPARE(server.runCommand({"fingerprint"}, &fingerprint), 0);
        LinkRelay relay(server.port());

        QFile wave(testShareDir() + QStringLiteral("/Newmail.wav"));
        QVERIFY(wave.open(QIODevice::ReadOnly));
        const QByteArray recording = wave.readAll();

        TlsClient bob(relay.port(), Bob); // Bob's first login makes his mailbox
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        // The first connect pinned the server's certificate.
        QVERIFY(bob.folder()
                    .readFile(PrivateLinks::KnownServersFile)
                    .contains(fingerprint.trimmed().toLatin1()));

        TlsClient alice(relay.port(), Alice);
        alice.folder().writeFile(QStringLiteral("Msg.Dat"), recording);
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        sendRecording(alice.w(), Bob);
        QVERIFY(waitSendAcknowledged(alice.w()));

        QTest::mouseClick(bob.w().cmdDisconnect, Qt::LeftButton);
        QTest::mouseClick(bob.w().cmdReconnect, Qt::LeftButton);
        QVERIFY(waitLoggedIn(bob.w()));
        QTRY_COMPARE_WITH_TIMEOUT(bob.w().txtInbox->count(), 1, 10000);
        QVERIFY2(firstRow(bob.w()).contains(Alice), qPrintable(firstRow(bob.w())));
        bob.w().txtInbox->setCurrentRow(0);
        QTest::mouseClick(bob.w().cmdRetrieve, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(bob.w().st.intRetrieving, 0, 10000);
        QCOMPARE(bob.folder().readFile(QStringLiteral("Incoming.Wav")), recording);

        // The line carried the voice twice, yet neither it nor an address.
        const QByteArray& seen = relay.seen();
        QVERIFY(seen.size() > 2 * recording.size());
        for (const QString& address : {Alice, Bob})
            QVERIFY(!seen.contains(address.toLatin1()));
        int looked = 0;
        for (qsizetype at = 44; at + 16 <= recording.size(); at += 16) {
            const QByteArray piece = recording.mid(at, 16);
            // Silence repeats one byte, which any stream may hold by chance.
            if (QSet<char>(piece.begin(), piece.end()).size() < 8) continue;
            QVERIFY2(!seen.contains(piece), qPrintable(QString::number(at)));
            ++looked;
        }
        QVERIFY(looked > 100);
    }

    void secondKeyAndChangedCertificateAreStopped()
    {
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        server.setExtraArguments({"--tls"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        TlsClient alice(server.port(), Alice);
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));

        // Another program folder is another key.
        TlsClient impostor(server.port(), Alice);
        impostor.start();
        QTRY_VERIFY_WITH_TIMEOUT(
            showsRefusal(impostor.w(), QStringLiteral("Address belongs to another key")), 10000);

        // A server whose certificate is not the one pinned: nothing is sent.
        TlsClient pinned(server.port(), Bob);
        const QString name = QStringLiteral("127.0.0.1:%1").arg(server.port());
        pinned.folder().writeFile(PrivateLinks::KnownServersFile,
                                  (name + ' ' + QString(64, 'a') + '\n').toLatin1());
        pinned.start();
        QTRY_COMPARE_WITH_TIMEOUT(linkStatusSentence(pinned.w()),
                                  failureText(socketerrors::CertificateChanged), 10000);
        QTRY_VERIFY(pinned.w().cmdReconnect->isEnabled());
        QTest::qWait(300);
        QVERIFY(!server.stderrText().contains(Bob));
        QVERIFY(
            pinned.folder().readFile(PrivateLinks::KnownServersFile).contains(QByteArray(64, 'a')));
    }

    void plainAgainstTlsEndsWithAClearText()
    {
        ServerProcess tlsServer;
        tlsServer.setPagerPort(closedLoopbackPort());
        tlsServer.setExtraArguments({"--tls"});
        QVERIFY2(tlsServer.start(), qPrintable(tlsServer.errorString()));
        ClientFixture plain(tlsServer.port(), Alice);
        plain.start();
        const QString why = QString::fromLatin1(TlsListener::PlainRefusal)
                                .mid(qstrlen(wire::RefusedLeadField))
                                .trimmed();
        QTRY_VERIFY_WITH_TIMEOUT(showsRefusal(plain.w(), why), 10000);

        ServerProcess plainServer;
        plainServer.setPagerPort(closedLoopbackPort());
        QVERIFY2(plainServer.start(), qPrintable(plainServer.errorString()));
        TlsClient tls(plainServer.port(), Alice);
        tls.start();
        QTRY_COMPARE_WITH_TIMEOUT(linkStatusSentence(tls.w()),
                                  failureText(socketerrors::NotPrivate), 10000);
        QVERIFY(!plainServer.stderrText().contains(Alice));

        // A TLS server at its link limit closes a new link before its
        // handshake: that is a failed link, not a server without TLS.
        ServerProcess fullServer;
        fullServer.setPagerPort(closedLoopbackPort());
        fullServer.setExtraArguments({"--tls", "--max-connections", "1"});
        QVERIFY2(fullServer.start(), qPrintable(fullServer.errorString()));
        QTcpSocket holder; // takes the one place, never starts a handshake
        holder.connectToHost(QHostAddress::LocalHost, fullServer.port());
        QVERIFY(holder.waitForConnected(5000));
        QTest::qWait(200);
        TlsClient turnedAway(fullServer.port(), Alice);
        turnedAway.start();
        QTRY_COMPARE_WITH_TIMEOUT(linkStatusSentence(turnedAway.w()),
                                  failureText(socketerrors::ClosedInHandshake), 10000);

        // A key file that cannot be read is said, and never replaced.
        TlsClient broken(tlsServer.port(), Alice);
        QVERIFY(QDir(broken.folder().path()).mkdir(PrivateLinks::KeyFile));
        broken.start();
        QVERIFY(broken.w().isVisible());
        QVERIFY2(linkStatusSentence(broken.w()).startsWith(failureText(socketerrors::NoKey)),
                 qPrintable(linkStatusSentence(broken.w())));
        QVERIFY(broken.w().cmdReconnect->isEnabled());
        QVERIFY(QFileInfo(broken.folder().file(PrivateLinks::KeyFile)).isDir());
    }
};

KESTRA_CLIENT_TEST_MAIN(TestEndToEndTls)
#include "test_e2e_tls.moc"
