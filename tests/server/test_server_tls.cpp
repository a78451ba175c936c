// The server's private links over real TLS on loopback: a key owns its
// address, the pager requests act only for that address, a plain client
// is told why it is refused, and the server's own certificate is made once
// and shown to the operator.

#include "KeyLink.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "TlsListener.h"
#include "UserAdmin.h"
#include "keys/Fingerprint.h"
#include "keys/KeyFiles.h"
#include "sealing/EncryptionKeys.h"
#include "sealing/SealingRecord.h"
#include "wire/SealingWire.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");

int admin(const TestServer& server, const QString& action, const QString& address,
          const QString& key = QString(), QString* said = nullptr)
{
    QString o, e;
    QTextStream out(&o), err(&e);
    const int code = UserAdmin::run(server.config(), action, address, key, out, err);
    if (said) *said = o + e;
    return code;
}

bool refused(const QByteArray& reply)
{
    return reply.startsWith("REFUSED");
}
} // namespace

class TestServerTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theFirstKeyOwnsAnAddress()
    {
        TestServer server;
        server.config().tls = true;
        QVERIFY(server.start());
        UserKey a, b;
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
        const QByteArray other = KeyLink(server.port(), &b).ask("L" + Alice.toLatin1());
        QVERIFY2(other.contains("REFUSED  Address belongs to another key"), other.constData());
        QVERIFY(refused(KeyLink(server.port(), nullptr).ask("L" + Bob.toLatin1())));

        // Across a restart the binding holds; the operator frees it.
        QVERIFY(server.restart());
        QVERIFY(refused(KeyLink(server.port(), &b).ask("L" + Alice.toLatin1())));
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
        QCOMPARE(admin(server, "rebind", Alice), 0);
        QCOMPARE(admin(server, "rebind", Alice), 1);
        QVERIFY(!refused(KeyLink(server.port(), &b).ask("L" + Alice.toLatin1())));
        QVERIFY(refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
        // Removing the user frees its key with it.
        QCOMPARE(admin(server, "remove", Alice), 0);
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
    }

    void closedModeTakesTheOperatorsKey()
    {
        TestServer server;
        server.config().tls = true;
        server.config().closed = true;
        QVERIFY(server.start());
        UserKey a, b;
        QCOMPARE(admin(server, "add", Bob, a.fingerprint), 0);
        QCOMPARE(admin(server, "add", Alice), 0);
        QVERIFY(refused(KeyLink(server.port(), &b).ask("L" + Bob.toLatin1())));
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Bob.toLatin1())));
        // Admitted but with no key named: nobody claims it by logging in.
        const QByteArray unbound = KeyLink(server.port(), &a).ask("L" + Alice.toLatin1());
        QVERIFY2(unbound.contains("Address has no key yet"), unbound.constData());
        const QByteArray stranger = KeyLink(server.port(), &a).ask("Lcarol@example.org");
        QVERIFY2(stranger.contains("Address not admitted"), stranger.constData());

        // A lost key freed: the next key is refused until the operator
        // names it, and the operator is told so.
        QString said;
        QCOMPARE(admin(server, "rebind", Bob, QString(), &said), 0);
        QVERIFY2(said.contains("user add bob@example.org --key") && !said.contains("next key"),
                 qPrintable(said));
        QVERIFY(refused(KeyLink(server.port(), &b).ask("L" + Bob.toLatin1())));
        QCOMPARE(admin(server, "add", Bob, b.fingerprint), 0);
        QVERIFY(!refused(KeyLink(server.port(), &b).ask("L" + Bob.toLatin1())));
    }

    void pagerRequestsActOnlyForTheKeysAddress()
    {
        TestServer server;
        server.config().tls = true;
        QVERIFY(server.start());
        UserKey a, b;
        KeyLink alice(server.port(), &a);
        QVERIFY(!refused(alice.ask("L" + Alice.toLatin1())));
        QVERIFY(!refused(KeyLink(server.port(), &b).ask("L" + Bob.toLatin1())));
        alice.ask("p");
        QTRY_VERIFY(server.store().pagerOf(Alice).address.has_value());

        // Bob's key speaking for Alice: refused, and her pager stays.
        const QByteArray forged =
            KeyLink(server.port(), &b).ask(("P" + Alice + " " + Bob).toLatin1());
        QVERIFY2(forged.startsWith("Lookup refused"), forged.constData());
        KeyLink(server.port(), &b).ask("l" + Alice.toLatin1());
        QVERIFY(server.store().pagerOf(Alice).address.has_value());
        // Without any login no key owns anything.
        UserKey stranger;
        QVERIFY(KeyLink(server.port(), &stranger)
                    .ask(("P" + Bob + " " + Alice).toLatin1())
                    .startsWith("Lookup refused"));

        // Each key for its own address.
        QCOMPARE(KeyLink(server.port(), &b).ask(("P" + Bob + " " + Alice).toLatin1()),
                 QByteArray("P127.0.0.1"));
        KeyLink(server.port(), &a).ask("l" + Alice.toLatin1());
        QTRY_VERIFY(!server.store().pagerOf(Alice).address.has_value());
    }

    // Records: published and fetched whatever way TCP splits the requests,
    // kept only when signed by the link's own key, and no request at all
    // on a plain link.
    void sealingRecordsArePublishedAndFetched()
    {
        TestServer server;
        server.config().tls = true;
        QVERIFY(server.start());
        UserKey a, b;
        const auto keys = sealing::EncryptionKeys::make();
        const QByteArray record = *sealing::makeRecord(a.id.key.toPem(), keys->publicKey());
        const QByteArray forged = *sealing::makeRecord(b.id.key.toPem(), keys->publicKey());

        KeyLink alice(server.port(), &a);
        QVERIFY(!refused(alice.ask("L" + Alice.toLatin1())));
        const QByteArray publish = wire::publishRequest(record);
        alice.send(publish.left(1));
        QTest::qWait(50);
        alice.send(publish.mid(1, 40));
        QTest::qWait(50);
        alice.send(publish.mid(41) + wire::publishRequest(forged)); // the second is not hers
        KeyLink bob(server.port(), &b);
        QVERIFY(!refused(bob.ask("L" + Bob.toLatin1())));
        const QByteArray fetch = *wire::fetchRequest(Alice);
        bob.send(fetch.left(3));
        QTest::qWait(50);
        QCOMPARE(bob.ask(fetch.mid(3)),
                 wire::fetchAnswer(wire::FetchStatus::Found, record, a.id.certificate.toDer()));
        QCOMPARE(bob.ask(*wire::fetchRequest("nobody@example.org")), QByteArray("kN"));
        QCOMPARE(bob.ask(*wire::fetchRequest(Bob)), QByteArray("kN"));

        // Lengths no client sends close the link.
        KeyLink empty(server.port(), &b);
        QVERIFY(!refused(empty.ask("L" + Bob.toLatin1())));
        empty.send(QByteArray("K\0\0", 3));
        QVERIFY(empty.waitClosed());
        KeyLink over(server.port(), &b);
        QVERIFY(!refused(over.ask("L" + Bob.toLatin1())));
        over.send(wire::publishRequest(QByteArray(wire::MaxRecordBytes + 1, 'r')));
        QVERIFY(over.waitClosed());

        TestServer plain;
        QVERIFY(plain.start());
        RawClient raw(plain.port());
        raw.login(Alice.toLatin1());
        raw.send(publish);
        QVERIFY(raw.waitClosed());
    }

    void plainClientIsToldWhy()
    {
        TestServer server;
        server.config().tls = true;
        QVERIFY(server.start());
        RawClient plain(server.port());
        plain.send("L" + Alice.toLatin1());
        QCOMPARE(plain.answer(), QByteArray(TlsListener::PlainRefusal));
        plain.send("S" + Bob.toLatin1());
        QCOMPARE(plain.answer(1, 500), QByteArray());
        QCOMPARE(server.store().hasAccount(Alice), std::optional<bool>(false));
    }

    void certificateMadeOnceAndShownToTheOperator()
    {
        ServerProcess server;
        server.setExtraArguments({"--tls"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QString printed;
        QCOMPARE(server.runCommand({"fingerprint"}, &printed), 0);
        printed = printed.trimmed();
        QVERIFY(keys::parseFingerprint(printed));
        QTRY_VERIFY(server.stderrText().contains(printed));
        const QString keyPath = server.dataDir() + "/tls-key.pem";
        QCOMPARE(int(QFile::permissions(keyPath)) & 0x77, 0);

        server.stop();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QString again;
        QCOMPARE(server.runCommand({"fingerprint"}, &again), 0);
        QCOMPARE(again.trimmed(), printed);

        // The operator's own files.
        UserKey own;
        QString fromFiles;
        QCOMPARE(server.runCommand({"fingerprint", "--tls-cert", own.certificatePath(), "--tls-key",
                                    own.keyPath()},
                                   &fromFiles),
                 0);
        QCOMPARE(fromFiles.trimmed(), own.fingerprint);
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "test_server_tls.moc"
