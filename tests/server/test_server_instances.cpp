// Several servers on one PostgreSQL database behave as one server: what one
// stores the other lists and retrieves, pager presence is shared, a new-mail
// notice goes out once, retention runs once for the group, a slow database
// call holds up only its own link, and a SQLite store migrates whole. Each
// case runs on a database of its own; without a cluster ($KESTRA_TEST_PG)
// they skip.

#include "ClientSession.h"
#include "PgConnection.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "SqliteConnection.h"
#include "SqliteTables.h"
#include "StoreFactory.h"
#include "TestServer.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
const QString PagerIp = QStringLiteral("127.0.0.3");
constexpr qint64 Day = 24 * 60 * 60;

QByteArray lookup(quint16 port, const QByteArray& request)
{
    RawClient pager(port);
    pager.send(request);
    return pager.answer();
}

// Stands in for carol's pager: counts the notices that reach it.
class PagerListener : public QObject {
public:
    PagerListener()
    {
        m_server.listen(QHostAddress(PagerIp), 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    notices += s->readAll();
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray notices;

private:
    QTcpServer m_server;
};

// Runs `migrate` from a SQLite data folder into db; its exit code, and
// what it said on stderr in *said.
int migrate(const QString& dataDir, const TestDatabase& db, QString* said)
{
    QProcess program;
    program.start(ServerProcess::programPath(),
                  {"migrate", "--data", dataDir, "--database", db.url()});
    if (!program.waitForFinished(30000)) return -1;
    *said = QString::fromUtf8(program.readAllStandardError());
    return program.exitCode();
}

std::unique_ptr<StoreTables> tablesOf(const TestDatabase& db)
{
    ServerConfig config;
    config.databaseUrl = db.url();
    QString error;
    return StoreFactory::openTables(config, error);
}

bool sends(RawClient& client, const QString& to, const QByteArray& body)
{
    return client.sendMessage(to, body) == QByteArray(ClientSession::StoredAnswer);
}
} // namespace

class TestServerInstances : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
    }

    void twoInstancesServeAsOne()
    {
        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        PagerListener pager;
        ServerProcess one;
        ServerProcess two;
        for (ServerProcess* s : {&one, &two}) {
            s->setDatabase(db.url());
            s->setPagerPort(pager.port());
            QVERIFY2(s->start(), qPrintable(s->errorString()));
        }
        {
            RawClient bob(two.port());
            bob.login("bob@example.org");
        }
        // Sends through both, interleaved: the numbers come from one sequence.
        const QList<QByteArray> bodies{"RIFF-one-" + QByteArray(70000, '1'),
                                       "RIFF-two-" + QByteArray(1000, '\0'),
                                       "RIFF-three-" + QByteArray(3, '3')};
        {
            RawClient viaOne(one.port());
            RawClient viaTwo(two.port());
            viaOne.login("alice@example.org");
            viaTwo.login("alice@example.org");
            QVERIFY(sends(viaOne, "bob@example.org", bodies[0]));
            QVERIFY(sends(viaTwo, "bob@example.org", bodies[1]));
            QVERIFY(sends(viaOne, "bob@example.org", bodies[2]));
        }
        for (ServerProcess* s : {&one, &two}) {
            RawClient bob(s->port());
            const auto lines = listLines(bob.login("bob@example.org"));
            QCOMPARE(lines.size(), 3);
            for (int i = 0; i < 3; ++i) // newest first
                QCOMPARE(bob.retrieve(lines[i]), bodies[2 - i]);
        }

        // carol switches to her pager through one; a lookup through two
        // finds it, and a send through two is announced once.
        {
            RawClient carol(one.port(), PagerIp);
            carol.login("carol@example.org");
            carol.send("p");
            QVERIFY(carol.waitClosed());
        }
        QTRY_COMPARE(lookup(two.port(), "Palice@example.org carol@example.org"),
                     "P" + PagerIp.toLatin1());
        {
            RawClient alice(two.port());
            alice.login("alice@example.org");
            QVERIFY(sends(alice, "carol@example.org", "hello"));
        }
        QTRY_VERIFY(!pager.notices.isEmpty());
        QTest::qWait(1500); // room for a second notice, which must not come
        QCOMPARE(pager.notices, QByteArray("^New voice mail from alice@example.org"));
        QVERIFY(two.stderrText().contains("stored message"));

        // The operator's commands work on the database as well.
        QString listed;
        QCOMPARE(one.runCommand({"user", "list"}, &listed), 0);
        QCOMPARE(listed, QStringLiteral("alice@example.org\nbob@example.org\ncarol@example.org\n"));
        QCOMPARE(two.runCommand({"user", "remove", "bob@example.org"}), 0);
        RawClient bob(one.port());
        QCOMPARE(bob.login("bob@example.org").mid(wire::LeadFieldLength),
                 QByteArray(wire::NoMessagesMarker));
    }

    void retentionRunsOnceForTheGroup()
    {
        // The first server's start-up run claims the hour for the group.
        TestServer first(TestServer::Engine::Postgres);
        QVERIFY2(first.start(), qPrintable(first.databaseError()));
        QSignalSpy firstDone(&first.server(), &MailServer::retentionDone);
        QVERIFY(firstDone.wait());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        StoreTables& store = first.store();
        QVERIFY(store.addAccount("bob@example.org", now));
        QVERIFY(store.storeMessage("bob@example.org", "a@b.org", "old", now - 40 * Day));

        // A second server starting within that hour leaves it alone ...
        MailServer second(first.config());
        QSignalSpy secondDone(&second, &MailServer::retentionDone);
        QVERIFY(second.start());
        QVERIFY(secondDone.wait());
        QCOMPARE(store.messageCount("bob@example.org"), 1);

        // ... and the first to start once the hour is over does the run.
        PgConnection db;
        QVERIFY(db.open(first.config().databaseUrl));
        QVERIFY(db.run("UPDATE retention_runs SET last_run = last_run - 3600"));
        MailServer third(first.config());
        QSignalSpy thirdDone(&third, &MailServer::retentionDone);
        QVERIFY(third.start());
        QVERIFY(thirdDone.wait());
        QCOMPARE(thirdDone.first().first().toInt(), 1);
        QCOMPARE(store.messageCount("bob@example.org"), 0);
    }

    void slowDatabaseCallHoldsUpOnlyItsOwnLink()
    {
        // Every statement 20 ms slower, and bob's message held by a lock
        // this test takes: the other links' logins still complete.
        qputenv("KESTRA_PG_TEST_STATEMENT_DELAY_MS", "20");
        TestServer server(TestServer::Engine::Postgres);
        // A bound on lock waits set in the URL is the server's: here one
        // that outlasts the hold however slowly the other logins go.
        server.config().databaseUrl += QStringLiteral(" options='-c lock_timeout=120s'");
        const bool started = server.start();
        qunsetenv("KESTRA_PG_TEST_STATEMENT_DELAY_MS");
        QVERIFY2(started, qPrintable(server.databaseError()));
        QSignalSpy retentionDone(&server.server(), &MailServer::retentionDone);
        QVERIFY(retentionDone.wait()); // before the lock, which it would wait for
        const QStringList others{"alice@example.org", "carol@example.org", "dave@example.org",
                                 "erin@example.org",  "frank@example.org", "gina@example.org"};
        for (const QString& a : others + QStringList{"bob@example.org"})
            QVERIFY(server.store().addAccount(a, QDateTime::currentSecsSinceEpoch()));

        PgConnection holder;
        QVERIFY(holder.open(server.config().databaseUrl));
        QVERIFY(holder.run("BEGIN"));
        QVERIFY(holder.run("LOCK TABLE messages IN SHARE MODE")); // inserts wait
        RawClient bob(server.port());
        bob.login("bob@example.org");
        bob.send("Sbob@example.org");
        QCOMPARE(bob.answer(), QByteArray("G"));
        bob.send(wire::encodeInt32(5000));
        QCOMPARE(bob.answer(), QByteArray("g"));
        bob.send(QByteArray(5000, 'v'));
        QTest::qWait(300);
        QVERIFY(bob.takeReceived().isEmpty()); // bob's store call is pending

        for (const QString& a : others) {
            RawClient other(server.port());
            QCOMPARE(other.login(a).mid(wire::LeadFieldLength), QByteArray(wire::NoMessagesMarker));
        }
        QVERIFY(bob.takeReceived().isEmpty()); // still pending meanwhile
        QVERIFY(holder.run("COMMIT"));
        QCOMPARE(bob.answer(), QByteArray(ClientSession::StoredAnswer));
    }

    void migrationCopiesASqliteStoreWhole()
    {
        // A SQLite store with a removed mailbox (its numbers are used up),
        // a retrieved message, an old one and a paging user.
        TestServer old;
        QVERIFY(old.start());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QByteArray voice;
        for (int i = 0; i < 200000; ++i)
            voice += char(i * 31 % 256);
        {
            RawClient bob(old.port());
            bob.login("bob@example.org");
            QVERIFY(sends(bob, "bob@example.org", voice));
        }
        QVERIFY(old.store().storeMessage("bob@example.org", "a@b.org", "older", now - 3 * Day));
        {
            RawClient zed(old.port());
            zed.login("zed@example.org");
            QVERIFY(sends(zed, "zed@example.org", "gone soon"));
        }
        QVERIFY(old.store().removeAccount("zed@example.org").value_or(false));
        {
            RawClient bob(old.port(), PagerIp);
            const auto lines = listLines(bob.login("bob@example.org"));
            QCOMPARE(bob.retrieve(lines.last()), voice); // marks it retrieved
            bob.send("p");
            QVERIFY(bob.waitClosed());
        }
        old.stop();
        StoreTables& source = old.store();
        const auto before = source.listMessages("bob@example.org", 10);
        QVERIFY(before && before->size() == 2);
        // Bob's key and his sealing record go along.
        const QString bobKey(64, 'b');
        QVERIFY(source.bindKey("bob@example.org", bobKey));
        QVERIFY(source.publishRecord("bob@example.org", bobKey, "bob's record", "bob's cert"));

        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QProcess migrate;
        const QStringList args{"migrate", "--data", old.dataDir(), "--database", db.url()};
        migrate.start(ServerProcess::programPath(), args);
        QVERIFY(migrate.waitForFinished(30000));
        QVERIFY2(migrate.exitCode() == 0, migrate.readAllStandardError().constData());

        ServerConfig pgConfig = old.config();
        pgConfig.databaseUrl = db.url();
        QString error;
        const auto target = StoreFactory::openTables(pgConfig, error);
        QVERIFY2(target, qPrintable(error));
        QCOMPARE(target->accounts(), QStringList{"bob@example.org"});
        QCOMPARE(target->pagerOf("bob@example.org").address, std::optional<QString>(PagerIp));
        const SealingRecordEntry record = target->sealingRecord("bob@example.org");
        QCOMPARE(record.record, std::optional<QByteArray>("bob's record"));
        QCOMPARE(record.certificate, QByteArray("bob's cert"));
        const auto after = target->messages("bob@example.org");
        QCOMPARE(after.size(), 2);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(after[i].id, before->at(i).id);
            QCOMPARE(after[i].sender, before->at(i).sender);
            QCOMPARE(after[i].receivedSecs, before->at(i).receivedSecs);
            QCOMPARE(after[i].size, before->at(i).size);
        }
        PgConnection check;
        QVERIFY(check.open(db.url()));
        const PgResult bodies =
            check.exec("SELECT body, retrieved IS NOT NULL FROM messages ORDER BY id", {}, true);
        QCOMPARE(bodies.rows(), 2);
        QCOMPARE(bodies.bytes(0, 0), voice);
        QCOMPARE(bodies.bytes(0, 1), QByteArray(1, '\1')); // retrieved stays retrieved
        QCOMPARE(bodies.bytes(1, 0), QByteArray("older"));
        QCOMPARE(bodies.bytes(1, 1), QByteArray(1, '\0'));
        // zed's message had the highest number: a new one comes after it.
        const qint64 next = target->storeMessage("bob@example.org", "c@d.org", "new", now)->id;
        QVERIFY2(next > 3, qPrintable(QString::number(next)));

        // A database that holds data is refused, and left as it was.
        migrate.start(ServerProcess::programPath(), args);
        QVERIFY(migrate.waitForFinished(30000));
        QCOMPARE(migrate.exitCode(), 2);
        QVERIFY(migrate.readAllStandardError().contains("already holds"));
        QCOMPARE(target->messageCount("bob@example.org"), 3);
    }

    // A store file may come from anywhere: every row is checked before it
    // is served from the database, and one forged row refuses the file
    // (named in the refusal) and leaves the database empty.
    void migrationRefusesAForgedStore_data()
    {
        QTest::addColumn<QByteArray>("forgery"); // run on a sound store
        QTest::addColumn<QString>("named");
        QTest::newRow("sender forging a list line")
            << QByteArray("UPDATE messages SET sender = 'a@b.org' || char(13, 10) || "
                          "'From boss@example.org'")
            << "messages row 1: sender";
        QTest::newRow("look-alike sender")
            << QByteArray("UPDATE messages SET sender = 'p' || char(173) || 'al@example.org'")
            << "messages row 1: sender";
        QTest::newRow("address no login reaches")
            << QByteArray("UPDATE accounts SET address = 'Bob@example.org'")
            << "accounts row \"Bob@example.org\": address";
        QTest::newRow("size that is not the body's")
            << QByteArray("UPDATE messages SET size = size + 1")
            << "messages row 1: size 6 is not the body's 5 bytes";
        QTest::newRow("number beyond what a list line carries")
            << QByteArray("UPDATE messages SET id = 1234567890123456789")
            << "messages row 1234567890123456789: id";
        QTest::newRow("numbers used up beyond it")
            << QByteArray("UPDATE sqlite_sequence SET seq = 1234567890123456789")
            << "the message numbers reach 1234567890123456789";
        QTest::newRow("text for a date")
            << QByteArray("UPDATE accounts SET created = 'yesterday'")
            << "accounts row \"bob@example.org\": created is not a whole number";
        QTest::newRow("negative date") << QByteArray("UPDATE messages SET received = -5")
                                       << "messages row 1: received -5 is out of range";
        QTest::newRow("body as text") << QByteArray("UPDATE messages SET body = CAST(body AS TEXT)")
                                      << "messages row 1: body is not a blob";
        QTest::newRow("pager that is no IPv4 address")
            << QByteArray("UPDATE accounts SET pager = '127.0.0.1' || char(10)")
            << "accounts row \"bob@example.org\": pager";
        QTest::newRow("key that is no fingerprint")
            << QByteArray("INSERT INTO key_bindings VALUES ('bob@example.org', 'AB:CD')")
            << "key_bindings row \"bob@example.org\": key";
    }
    void migrationRefusesAForgedStore()
    {
        QFETCH(QByteArray, forgery);
        QFETCH(QString, named);
        TestServer old;
        QVERIFY(old.start());
        old.stop();
        QVERIFY(old.store().addAccount("bob@example.org", 1000));
        QVERIFY(old.store().storeMessage("bob@example.org", "alice@example.org", "hello", 2000));
        {
            SqliteConnection raw;
            QVERIFY(raw.open(old.dataDir() + "/" + SqliteTables::FileName));
            QVERIFY2(raw.exec(forgery.constData()), qPrintable(raw.lastError()));
        }

        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QString said;
        QCOMPARE(migrate(old.dataDir(), db, &said), 2);
        QVERIFY2(said.contains("refused: ") && said.contains(named), qPrintable(said));
        QCOMPARE(tablesOf(db)->accounts(), QStringList());
    }

    // The source is only read: a store left by a server that ended
    // abruptly, its last messages still in the log beside it, is copied
    // and left exactly as it was.
    void migrationLeavesItsSourceAsItWas()
    {
        ServerProcess old;
        QVERIFY2(old.start(), qPrintable(old.errorString()));
        {
            RawClient bob(old.port());
            bob.login("bob@example.org");
            QVERIFY(sends(bob, "bob@example.org", "kept in the log"));
        }
        old.kill();
        const QString file = old.dataDir() + "/" + SqliteTables::FileName;
        const auto bytesOf = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray store = bytesOf(file);
        const QByteArray log = bytesOf(file + "-wal");
        QVERIFY(!log.isEmpty());

        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QString said;
        QVERIFY2(migrate(old.dataDir(), db, &said) == 0, qPrintable(said));
        QCOMPARE(bytesOf(file), store);
        QCOMPARE(bytesOf(file + "-wal"), log);
        QCOMPARE(tablesOf(db)->messageCount("bob@example.org"), 1);
    }
};

QTEST_GUILESS_MAIN(TestServerInstances)
#include "test_server_instances.moc"
