// What the server keeps, on either engine (one table of cases, an "engine"
// column): messages survive a restart byte for byte, numbers are never
// reused, retention removes old ones, a mailbox has a limit, the closed
// mode admits only the operator's addresses, a key keeps the address it
// owns, and PostgreSQL commits are durable whatever the database says.
// PostgreSQL cases run on a database of their own and skip without a
// cluster ($KESTRA_TEST_PG).

#include "AwaitReply.h"
#include "ClientSession.h"
#include "PgConnection.h"
#include "RawClient.h"
#include "ServerTestMain.h"
#include "SqliteConnection.h"
#include "SqliteTables.h"
#include "StoreFactory.h"
#include "TestServer.h"
#include "UserAdmin.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {
constexpr qint64 Day = 24 * 60 * 60;
// Small enough to go out whole in one write on loopback.
constexpr int HeldBodyBytes = 32 * 1024;
const QStringList Engines{"sqlite", "postgresql"};

int admin(TestServer& server, const QString& action, const QString& address = {})
{
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    return UserAdmin::run(server.config(), action, address, QString(), o, e);
}

// Rows "<engine>" for a test without further columns.
void engineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : Engines)
        QTest::newRow(qPrintable(engine)) << engine;
}

qint64 idOf(const QByteArray& line)
{
    const qsizetype open = line.lastIndexOf("[#");
    return line.mid(open + 2, line.indexOf(']', open) - open - 2).toLongLong();
}

} // namespace

class TestServerStore : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;

    // The server of this row's engine, not yet started.
    bool makeServer()
    {
        QFETCH(QString, engine);
        const auto kind = TestServer::engineNamed(engine);
        if (kind == TestServer::Engine::Postgres && !TestDatabase::available()) return false;
        m_server = std::make_unique<TestServer>(kind);
        return true;
    }

private Q_SLOTS:
    void cleanup() { m_server.reset(); }

    void acknowledgedMessageSurvivesRestart_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("maxBytes"); // --max-message-bytes
        for (const QString& engine : Engines) {
            QTest::newRow(qPrintable(engine + ", small")) << engine << 5000 << 8 * 1024 * 1024;
            // Several pieces of the body go out, the last one short.
            QTest::newRow(qPrintable(engine + ", 1 MB and an odd tail"))
                << engine << 1024 * 1024 + 4321 << 8 * 1024 * 1024;
            QTest::newRow(qPrintable(engine + ", the largest accepted"))
                << engine << 300000 << 300000;
        }
    }
    void acknowledgedMessageSurvivesRestart()
    {
        QFETCH(int, size);
        QFETCH(int, maxBytes);
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        m_server->config().maxMessageBytes = maxBytes;
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        QByteArray body = "RIFF";
        for (int i = 4; i < size; ++i)
            body += char((qint64(i) * 7919) % 256); // every byte value, NUL included
        {
            RawClient bob(m_server->port());
            bob.login("bob@example.org");
            QCOMPARE(bob.sendMessage("bob@example.org", body),
                     QByteArray(ClientSession::StoredAnswer));
        }
        QVERIFY(m_server->restart());
        RawClient bob(m_server->port());
        const auto lines = listLines(bob.login("bob@example.org"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(" " + QByteArray::number(size) + " bytes"));
        QCOMPARE(bob.retrieve(lines[0]), body);
    }

    // An acknowledgment follows a durable commit even where the database
    // defers commits: the store's connections turn that off, and keep any
    // setting that flushes locally (here one that also waits for standbys).
    void storeConnectionsCommitDurably_data()
    {
        QTest::addColumn<QByteArray>("databaseSetting");
        QTest::addColumn<QString>("used");
        QTest::newRow("deferred commits") << QByteArray("off") << "on";
        QTest::newRow("waits for standbys") << QByteArray("remote_apply") << "remote_apply";
    }
    void storeConnectionsCommitDurably()
    {
        QFETCH(QByteArray, databaseSetting);
        QFETCH(QString, used);
        if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
        TestDatabase database;
        QVERIFY2(database.isValid(), qPrintable(database.error()));
        PgConnection setup;
        QVERIFY2(setup.open(database.url()), qPrintable(setup.lastError()));
        QVERIFY2(setup.runScript("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET "
                                 "synchronous_commit = " +
                                 databaseSetting + "', current_database()); END $$"),
                 qPrintable(setup.lastError()));

        PgConnection store; // as each store thread opens its own
        QVERIFY2(store.open(database.url()), qPrintable(store.lastError()));
        const PgResult q = store.exec("SELECT current_setting('synchronous_commit'), reset_val "
                                      "FROM pg_settings WHERE name = 'synchronous_commit'");
        QVERIFY2(q.ok() && q.rows() == 1, qPrintable(store.lastError()));
        QCOMPARE(q.text(0, 1), QString::fromLatin1(databaseSetting)); // the database's own
        QCOMPARE(q.text(0, 0), used);
    }

    void messageNumbersAreNeverReused_data() { engineRows(); }
    void messageNumbersAreNeverReused()
    {
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        {
            RawClient bob(m_server->port());
            bob.login("bob@example.org");
            for (const QByteArray body : {"1", "2"})
                QCOMPARE(bob.sendMessage("bob@example.org", body),
                         QByteArray(ClientSession::StoredAnswer));
        }
        RawClient bob(m_server->port());
        const auto before = listLines(bob.login("bob@example.org"));
        QCOMPARE(before.size(), 2);
        // The newest message goes with its mailbox; a new one gets a new number.
        QCOMPARE(admin(*m_server, "remove", "bob@example.org"), 0);
        QVERIFY(m_server->restart());
        RawClient again(m_server->port());
        again.login("bob@example.org");
        QCOMPARE(again.sendMessage("bob@example.org", "3"),
                 QByteArray(ClientSession::StoredAnswer));
        RawClient third(m_server->port());
        const auto after = listLines(third.login("bob@example.org"));
        QCOMPARE(after.size(), 1);
        QVERIFY2(idOf(after[0]) > idOf(before[0]), after[0].constData());
    }

    void retentionRemovesOldMessages_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<int>("retrievedDaysAgo"); // -1: never retrieved
        QTest::addColumn<bool>("kept");
        for (const QString& e : Engines) {
            const auto row = [&e](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(e + ", " + name)) << e;
            };
            row("fresh, unretrieved") << 1 << -1 << true;
            row("29 days, unretrieved") << 29 << -1 << true;
            row("31 days, unretrieved") << 31 << -1 << false;
            row("retrieved 6 days ago") << 20 << 6 << true;
            row("retrieved 8 days ago") << 20 << 8 << false;
            row("old but retrieved lately") << 40 << 1 << true;
        }
    }
    void retentionRemovesOldMessages()
    {
        QFETCH(int, ageDays);
        QFETCH(int, retrievedDaysAgo);
        QFETCH(bool, kept);
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        // The message is prepared while no server runs: the retention run
        // of a start could otherwise find it before it is marked retrieved.
        m_server->stop();
        StoreTables& store = m_server->store();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        store.addAccount("bob@example.org", now);
        const auto id = store.storeMessage("bob@example.org", "a@b.org", "x", now - ageDays * Day);
        QVERIFY(id);
        if (retrievedDaysAgo >= 0) store.markRetrieved(id->id, now - retrievedDaysAgo * Day);
        // Retention runs when the server starts; on PostgreSQL only when
        // the group's last run is an interval ago, so the record of the one
        // at the first start is made old.
        if (!m_server->config().databaseUrl.isEmpty()) {
            PgConnection db;
            QVERIFY(db.open(m_server->config().databaseUrl));
            QVERIFY(db.run("UPDATE retention_runs SET last_run = 0"));
        }
        QVERIFY(m_server->start());
        QSignalSpy done(&m_server->server(), &MailServer::retentionDone);
        QVERIFY(done.wait());
        QCOMPARE(store.messageCount("bob@example.org"), kept ? 1 : 0);
    }

    void messageCountsAsRetrievedOnlyOnceWhollySent_data() { engineRows(); }
    void messageCountsAsRetrievedOnlyOnceWhollySent()
    {
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        m_server->config().stallTimeoutMs = 500;
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        StoreTables& store = m_server->store();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        store.addAccount("bob@example.org", now);
        // More than the network buffers of a loopback link take in.
        const QByteArray body(4 * 1024 * 1024, 'v');
        const auto id = store.storeMessage("bob@example.org", "a@b.org", body, now);
        QVERIFY(id);
        const QByteArray line = listLines(RawClient(m_server->port()).login("bob@example.org"))[0];
        {
            QTcpSocket reader; // asks, takes a little, then reads no more
            reader.setReadBufferSize(4096);
            reader.connectToHost(QHostAddress::LocalHost, m_server->port());
            QVERIFY(reader.waitForConnected());
            reader.write("Lbob@example.org");
            QTest::qWait(200);
            reader.write("R" + line + "Gg");
            // The reader, not reading, does not see the close itself.
            QTRY_COMPARE(m_server->server().connectionCount(), 0);
        }
        QCOMPARE(store.retrievedAt(id->id), std::nullopt);
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        QCOMPARE(bob.retrieve(line).size(), body.size());
        QTRY_VERIFY(store.retrievedAt(id->id));
    }

    void heldDatabaseMakesRequestsWaitButNotOtherLinks_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<QByteArray>("loginAnswer");
        for (const QString& engine : Engines) {
            QTest::newRow(qPrintable(engine + ", held a moment: the login waits"))
                << engine << 1000 << QByteArray("        0") + wire::NoMessagesMarker;
            QTest::newRow(qPrintable(engine + ", held past the store's wait: refused"))
                << engine << 7500 << QByteArray("REFUSED  Server busy, try again later\r\n");
        }
    }
    void heldDatabaseMakesRequestsWaitButNotOtherLinks()
    {
        QFETCH(int, holdMs);
        QFETCH(QByteArray, loginAnswer);
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        QSignalSpy retention(&m_server->server(), &MailServer::retentionDone);
        QVERIFY(retention.wait()); // the start-up run is over
        // An operator command that holds the store for a while: SQLite's
        // write lock, or a PostgreSQL table lock as a VACUUM FULL takes.
        SqliteConnection sqliteHolder;
        PgConnection pgHolder;
        std::function<bool(const char*)> holder;
        if (m_server->config().databaseUrl.isEmpty()) {
            QVERIFY(sqliteHolder.open(m_server->dataDir() + "/" + SqliteTables::FileName));
            holder = [&](const char* sql) { return sqliteHolder.exec(sql); };
            QVERIFY(holder("BEGIN IMMEDIATE;"));
        } else {
            QVERIFY(pgHolder.open(m_server->config().databaseUrl));
            holder = [&](const char* sql) { return pgHolder.run(sql); };
            QVERIFY(holder("BEGIN"));
            QVERIFY(holder("LOCK TABLE accounts IN ACCESS EXCLUSIVE MODE"));
        }
        // Ends with the test: a refused login answers before the hold ends.
        QObject holdScope;
        QTimer::singleShot(holdMs, &holdScope, [&] { holder("COMMIT;"); });

        RawClient bob(m_server->port());
        bob.send("Lbob@example.org"); // a first login writes the new account
        QTest::qWait(200);
        // A link that needs no store is served meanwhile.
        RawClient pager(m_server->port());
        pager.send("Palice@example.org " + QByteArray(2000, 'c'));
        QCOMPARE(pager.answer(), QByteArray("Address not accepted by this server"));
        QVERIFY(bob.takeReceived().isEmpty());
        QCOMPARE(bob.answer(int(loginAnswer.size()), holdMs + 2000), loginAnswer);
    }

    // A body waiting for a held store keeps its memory and its address's
    // upload slot counted, though its sender closed right after the last
    // byte; a second upload that the limit leaves no room for is refused
    // until the store is done with the first.
    void uploadHoldsItsLimitsUntilTheStoreIsDone_data()
    {
        QTest::addColumn<QString>("secondFrom");
        QTest::addColumn<int>("uploadMemory");
        QTest::addColumn<int>("uploadsPerAddress");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("memory, from another address")
            << "127.0.0.2" << HeldBodyBytes + 1000 << 8 << QByteArray();
        QTest::newRow("slot, from the same address")
            << "127.0.0.1" << 64 * 1024 * 1024 << 1 << QByteArray("Server busy, try again later");
    }
    void uploadHoldsItsLimitsUntilTheStoreIsDone()
    {
        QFETCH(QString, secondFrom);
        QFETCH(int, uploadMemory);
        QFETCH(int, uploadsPerAddress);
        QFETCH(QByteArray, refusal);
        m_server = std::make_unique<TestServer>();
        m_server->config().uploadMemoryBytes = uploadMemory;
        m_server->config().maxUploadsPerAddress = uploadsPerAddress;
        QVERIFY(m_server->start());
        QSignalSpy retention(&m_server->server(), &MailServer::retentionDone);
        QVERIFY(retention.wait()); // the start-up run is over
        const QString bob = QStringLiteral("bob@example.org");
        RawClient(m_server->port()).login(bob);
        const QByteArray body(HeldBodyBytes, 'v');
        const QByteArray size = wire::encodeInt32(HeldBodyBytes);
        // Both senders have their recipient accepted before the store is held.
        auto alice = std::make_unique<RawClient>(m_server->port());
        alice->login(QStringLiteral("alice@example.org"));
        alice->send("S" + wire::toWire(bob));
        QCOMPARE(alice->answer(), QByteArray("G"));
        RawClient carol(m_server->port(), secondFrom);
        carol.login(QStringLiteral("carol@example.org"));
        carol.send("S" + wire::toWire(bob));
        QCOMPARE(carol.answer(), QByteArray("G"));

        SqliteConnection operatorCommand; // holds the store
        QVERIFY(operatorCommand.open(m_server->dataDir() + "/" + SqliteTables::FileName));
        QVERIFY(operatorCommand.exec("BEGIN IMMEDIATE;"));
        alice->send(size);
        QCOMPARE(alice->answer(), QByteArray("g"));
        alice->send(body);
        alice.reset();                                         // closes right after the last byte
        QTRY_COMPARE(m_server->server().connectionCount(), 1); // carol's alone

        carol.send(size);
        if (refusal.isEmpty()) {
            QCOMPARE(carol.answer(), QByteArray("g"));
            carol.send(body);
        }
        QVERIFY(carol.waitClosed());
        QCOMPARE(carol.takeReceived(), refusal);

        QVERIFY(operatorCommand.exec("COMMIT;"));
        QTRY_COMPARE(m_server->store().messageCount(bob), 1);
        RawClient again(m_server->port(), secondFrom);
        again.login(QStringLiteral("carol@example.org"));
        QCOMPARE(again.sendMessage(bob, body), QByteArray(ClientSession::StoredAnswer));
    }

    void fullMailboxRefusesSends_data() { engineRows(); }
    void fullMailboxRefusesSends()
    {
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        m_server->config().mailboxLimit = 2;
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        QCOMPARE(bob.sendMessage("bob@example.org", "1"), QByteArray(ClientSession::StoredAnswer));
        QCOMPARE(bob.sendMessage("bob@example.org", "2"), QByteArray(ClientSession::StoredAnswer));
        bob.send("Sbob@example.org");
        QVERIFY(bob.answer().startsWith('U'));
        QCOMPARE(m_server->store().messageCount("bob@example.org"), 2);
    }

    void closedModeAdmitsOnlyAddedAddresses_data() { engineRows(); }
    void closedModeAdmitsOnlyAddedAddresses()
    {
        if (!makeServer()) QSKIP(TestDatabase::skipReason());
        m_server->config().closed = true;
        QVERIFY2(m_server->start(), qPrintable(m_server->databaseError()));
        {
            RawClient stranger(m_server->port());
            QVERIFY(stranger.login("bob@example.org").startsWith("REFUSED"));
        }
        QCOMPARE(admin(*m_server, "add", "Bob@Example.org"), 0);
        QCOMPARE(admin(*m_server, "add", "alice@example.org"), 0);
        QCOMPARE(admin(*m_server, "add", "not an address"), 2);
        QCOMPARE(m_server->store().accounts(),
                 (QStringList{"alice@example.org", "bob@example.org"}));
        {
            RawClient bob(m_server->port());
            QCOMPARE(bob.login("BOB@example.org").mid(wire::LeadFieldLength),
                     QByteArray(wire::NoMessagesMarker));
            QCOMPARE(bob.sendMessage("alice@example.org", "hi"),
                     QByteArray(ClientSession::StoredAnswer));
            bob.send("Scarol@example.org"); // never added
            QVERIFY(bob.answer().startsWith('U'));
        }
        QCOMPARE(admin(*m_server, "remove", "alice@example.org"), 0);
        QCOMPARE(admin(*m_server, "remove", "alice@example.org"), 1);
        QCOMPARE(m_server->store().messageCount("alice@example.org"), 0);
        RawClient alice(m_server->port());
        QVERIFY(alice.login("alice@example.org").startsWith("REFUSED"));
    }

    void keyBindingsKeepTheirOwner_data() { engineRows(); }
    void keyBindingsKeepTheirOwner()
    {
        if (!makeServer()) QSKIP("no PostgreSQL cluster ($KESTRA_TEST_PG)");
        const auto engine = StoreFactory::create(m_server->config());
        MessageStore& store = *engine;
        QVERIFY2(store.open(), qPrintable(store.lastError()));
        const QString alice = QStringLiteral("alice@example.org");
        const QString a(64, 'a'), b(64, 'b');
        auto owner = [&] {
            return awaitReply<KeyOwner>([&](QObject* c, auto r) { store.keyOwner(alice, c, r); })
                .key;
        };
        auto claim = [&](const QString& key) {
            return awaitReply<KeyOwner>(
                       [&](QObject* c, auto r) { store.claimKey(alice, key, c, r); })
                .key;
        };
        auto freeKey = [&] {
            return awaitReply<std::optional<bool>>(
                [&](QObject* c, auto r) { store.freeKey(alice, c, r); });
        };

        QCOMPARE(owner(), std::nullopt);
        QCOMPARE(claim(a), a);
        QCOMPARE(claim(b), a); // the first key keeps it
        QVERIFY(awaitReply<bool>([&](QObject* c, auto r) { store.bindKey(alice, b, c, r); }));
        QCOMPARE(owner(), b); // the operator's word replaces it
        QCOMPARE(freeKey(), std::optional<bool>(true));
        QCOMPARE(freeKey(), std::optional<bool>(false));
        QCOMPARE(claim(a), a);

        // Removing the account frees its key: an address added anew is free.
        QVERIFY(awaitReply<bool>([&](QObject* c, auto r) { store.addAccount(alice, 0, c, r); }));
        QCOMPARE(awaitReply<std::optional<bool>>(
                     [&](QObject* c, auto r) { store.removeAccount(alice, c, r); }),
                 std::optional<bool>(true));
        QCOMPARE(owner(), std::nullopt);
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerStore)
#include "test_server_store.moc"
