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
};

QTEST_GUILESS_MAIN(TestServerInstances)
#include "test_server_instances.moc"
