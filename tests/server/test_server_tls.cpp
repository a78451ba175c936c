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
#include "keys/TlsSocket.h"
#include "sealing/EncryptionKeys.h"
#include "sealing/SealingRecord.h"
#include "wire/SealingWire.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <vector>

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

// Only the start of the reply counts: a refusal text further in does not match, and an empty reply
// counts as not refused.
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
        // The first login with a key binds the address to it. The link is a temporary that ends
        // with the statement, so what later links meet is the stored binding and not a session
        // still open.
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
        const QByteArray other = KeyLink(server.port(), &b).ask("L" + Alice.toLatin1());
        QVERIFY2(other.contains("REFUSED  Address belongs to another key"), other.constData());
        // A null key makes a link that presents none. Bob's address is still unowned here, so the
        // refusal can only come from the missing key, not from another owner.
        QVERIFY(refused(KeyLink(server.port(), nullptr).ask("L" + Bob.toLatin1())));

        // Across a restart the binding holds; the operator frees it.
        QVERIFY(server.restart());
        // The other key tries first: were the binding lost in the restart, this login would claim
        // the address and the check would fail.
        QVERIFY(refused(KeyLink(server.port(), &b).ask("L" + Alice.toLatin1())));
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
        QCOMPARE(admin(server, "rebind", Alice), 0);
        // The first rebind has already freed the address, so a second finds nothing to free and
        // returns 1.
        QCOMPARE(admin(server, "rebind", Alice), 1);
        QVERIFY(!refused(KeyLink(server.port(), &b).ask("L" + Alice.toLatin1())));
        // Ownership has changed hands: the key that owned the address before the rebind is now the
        // foreign one.
        QVERIFY(refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
        // Removing the user frees its key with it.
        QCOMPARE(admin(server, "remove", Alice), 0);
        // The second key held the address until the removal, so the first key getting in again
        // shows that the binding went with the account.
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1())));
    }

    void closedModeTakesTheOperatorsKey_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }
    void closedModeTakesTheOperatorsKey()
    {
        QFETCH(QString, engine);
        TestServer server(TestServer::engineNamed(engine));
        server.config().tls = true;
        server.config().closed = true;
        QVERIFY2(server.start(), qPrintable(server.databaseError()));
        UserKey a, b;
        QCOMPARE(admin(server, "add", Bob, a.fingerprint), 0);
        QCOMPARE(admin(server, "add", Alice), 0);
        QVERIFY(!refused(KeyLink(server.port(), &a).ask("L" + Bob.toLatin1())));
        // Another key's address, one admitted with no key named (nobody
        // claims it by logging in) and one never admitted: a stranger's key
        // cannot tell them apart.
        const QByteArray refusal(
            "REFUSED  Address not admitted with this key: ask the operator\r\n");
        QCOMPARE(KeyLink(server.port(), &b).ask("L" + Bob.toLatin1()), refusal);
        QCOMPARE(KeyLink(server.port(), &a).ask("L" + Alice.toLatin1()), refusal);
        QCOMPARE(KeyLink(server.port(), &a).ask("Lcarol@example.org"), refusal);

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

    // An operator's key that other users may read is not used.
    void operatorsKeyOpenToOthersIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("taken");
        QTest::newRow("owner only") << 0600 << true;
        QTest::newRow("owner read only") << 0400 << true;
        QTest::newRow("readable by all") << 0644 << false;
        QTest::newRow("readable by the group") << 0640 << false;
        QTest::newRow("writable by others") << 0602 << false;
    }
    void operatorsKeyOpenToOthersIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, taken);
        UserKey own;
        QVERIFY(::chmod(QFile::encodeName(own.keyPath()).constData(), mode_t(mode)) == 0);
        ServerProcess server;
        server.setExtraArguments(
            {"--tls", "--tls-cert", own.certificatePath(), "--tls-key", own.keyPath()});
        QCOMPARE(server.start(), taken);
        if (taken) return;
        QString printed;
        QCOMPARE(server.runCommand({"fingerprint", "--tls-cert", own.certificatePath(), "--tls-key",
                                    own.keyPath()},
                                   &printed),
                 2);
        QVERIFY2(server.errorString().contains("--tls-key " + own.keyPath() +
                                               " can be read or changed by other users"),
                 qPrintable(server.errorString()));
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
        // The refusal is given once: a further request on the same connection must bring back
        // nothing at all.
        QCOMPARE(plain.answer(1, 500), QByteArray());
        // The store answers with an optional, so comparing against an engaged false also fails
        // when the lookup itself yields no value. The login sent in the clear must not have
        // created an account.
        QCOMPARE(server.store().hasAccount(Alice), std::optional<bool>(false));
    }

    // A client that comes back with the session of its last link skips the
    // full handshake; the resumed link speaks for the key that proved
    // itself in that handshake, no other, and a new server start (a new
    // ticket key) makes every client do a full handshake again.
    void aReturningClientIsResumedAndStillProvesItsKey()
    {
        ServerProcess server;
        server.setExtraArguments({"--tls"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto resumed = [&] {
            return int(server.stderrText().count("connected (TLS, resumed)"));
        };
        UserKey a, b;
        QByteArray sessionOfA, sessionOfB;
        {
            KeyLink alice(server.port(), &a);
            QVERIFY(!refused(alice.ask("L" + Alice.toLatin1())));
            sessionOfA = alice.session();
            KeyLink bob(server.port(), &b);
            QVERIFY(!refused(bob.ask("L" + Bob.toLatin1())));
            sessionOfB = bob.session();
        }
        QVERIFY(!sessionOfA.isEmpty() && !sessionOfB.isEmpty());
        QCOMPARE(resumed(), 0);

        {
            KeyLink again(server.port(), &a, "127.0.0.1", {}, sessionOfA);
            QVERIFY(!refused(again.ask("L" + Alice.toLatin1())));
            QTRY_COMPARE(resumed(), 1);
            sessionOfA = again.session();
        }
        // Bob's resumed link is Bob's key: Alice's address stays hers.
        const QByteArray asAlice =
            KeyLink(server.port(), &b, "127.0.0.1", {}, sessionOfB).ask("L" + Alice.toLatin1());
        QVERIFY2(asAlice.contains("REFUSED  Address belongs to another key"), asAlice.constData());
        QTRY_COMPARE(resumed(), 2);
        // A session is the key's that made it, whatever certificate the
        // link presents beside it: Bob's key with Alice's session is Alice,
        // and Alice's address is hers, not Bob's.
        QByteArray nextOfA;
        {
            KeyLink withOtherKey(server.port(), &b, "127.0.0.1", {}, sessionOfA);
            const QByteArray asBob = withOtherKey.ask("L" + Bob.toLatin1());
            QTRY_COMPARE(resumed(), 3);
            QVERIFY2(asBob.contains("Address belongs to another key"), asBob.constData());
        }
        {
            KeyLink fresh(server.port(), &a);
            QVERIFY(!refused(fresh.ask("L" + Alice.toLatin1())));
            nextOfA = fresh.session();
        }

        // A new start knows no session of the old one.
        const int beforeRestart = resumed();
        server.stop();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const int fullBefore = int(server.stderrText().count("connected (TLS)"));
        QVERIFY(!refused(
            KeyLink(server.port(), &a, "127.0.0.1", {}, nextOfA).ask("L" + Alice.toLatin1())));
        QTRY_COMPARE(int(server.stderrText().count("connected (TLS)")), fullBefore + 1);
        QCOMPARE(resumed(), beforeRestart);
    }

    // Links from one address beyond its handshake budget are closed before
    // their handshake; a user from another address logs in meanwhile, and
    // the budget refills.
    void aHandshakeFloodFromOneAddressKeepsNoOneElseOut()
    {
        constexpr int Budget = 5;
        ServerProcess server;
        server.setExtraArguments({"--tls", "--handshakes-per-address", QString::number(Budget)});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        UserKey flooder, alice;
        std::vector<std::unique_ptr<QSslSocket>> flood;
        for (int i = 0; i < 40; ++i) {
            auto& s = flood.emplace_back(std::make_unique<QSslSocket>());
            s->bind(QHostAddress("127.0.0.2"));
            keys::presentIdentity(*s, flooder.id);
            s->setPeerVerifyMode(QSslSocket::QueryPeer);
            s->connectToHostEncrypted("127.0.0.1", server.port());
        }
        QVERIFY(!refused(
            KeyLink(server.port(), &alice, "127.0.0.1", "127.0.0.3").ask("L" + Alice.toLatin1())));
        const auto encrypted = [&] {
            return int(std::count_if(flood.begin(), flood.end(),
                                     [](auto& s) { return s->isEncrypted(); }));
        };
        QTRY_VERIFY(encrypted() >= Budget);
        QTRY_VERIFY(std::all_of(flood.begin(), flood.end(), [](auto& s) {
            return s->isEncrypted() || s->state() == QAbstractSocket::UnconnectedState;
        }));
        QVERIFY2(encrypted() < 20, qPrintable(QString::number(encrypted())));
        QCOMPARE(int(server.stderrText().count("handshake budget of the address spent")), 1);
        flood.clear();

        QTest::qWait(1000); // the budget refills
        QVERIFY(!refused(
            KeyLink(server.port(), &flooder, "127.0.0.1", "127.0.0.2").ask("L" + Bob.toLatin1())));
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
        // The server's stderr arrives asynchronously from another process, hence the polling.
        QTRY_VERIFY(server.stderrText().contains(printed));
        const QString keyPath = server.dataDir() + "/tls-key.pem";
        // Qt keeps the permissions of group and others in the two lowest hex digits, so the mask
        // 0x77 picks out exactly those. Owner read and write, 0x6600, gives 0; a file readable by
        // all, 0x6644, would give 0x44 and fail.
        QCOMPARE(int(QFile::permissions(keyPath)) & 0x77, 0);

        server.stop();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QString again;
        QCOMPARE(server.runCommand({"fingerprint"}, &again), 0);
        // An equal fingerprint after stop and start shows that the second run loaded the existing
        // certificate instead of making a new one.
        QCOMPARE(again.trimmed(), printed);

        // The operator's own files.
        UserKey own;
        QString fromFiles;
        // With both paths given, the command must report the certificate in those files and not
        // the one the server made for itself.
        QCOMPARE(server.runCommand({"fingerprint", "--tls-cert", own.certificatePath(), "--tls-key",
                                    own.keyPath()},
                                   &fromFiles),
                 0);
        QCOMPARE(fromFiles.trimmed(), own.fingerprint);
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "test_server_tls.moc"
