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

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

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
