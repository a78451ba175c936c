// What the server keeps: messages survive a restart, retention removes old
// ones, a mailbox has a limit, the closed mode admits only the operator's
// addresses, and a key keeps the address it owns.

#include "AwaitReply.h"
#include "ClientSession.h"
#include "RawClient.h"
#include "SqliteConnection.h"
#include "SqliteMessageStore.h"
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

int admin(const TestServer& server, const QString& action, const QString& address = {})
{
    QString out;
    QString err;
    QTextStream o(&out);
    QTextStream e(&err);
    return UserAdmin::run(server.dataDir(), action, address, QString(), o, e);
}

} // namespace

class TestServerStore : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;

private Q_SLOTS:
    void init() { m_server = std::make_unique<TestServer>(); }
    void cleanup() { m_server.reset(); }

    void acknowledgedMessageSurvivesRestart()
    {
        QVERIFY(m_server->start());
        const QByteArray body = QByteArray("RIFF") + QByteArray(5000, '\x7f');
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
        QCOMPARE(bob.retrieve(lines[0]), body);
    }

    void retentionRemovesOldMessages_data()
    {
        QTest::addColumn<int>("ageDays");
        QTest::addColumn<int>("retrievedDaysAgo"); // -1: never retrieved
        QTest::addColumn<bool>("kept");
        QTest::newRow("fresh, unretrieved") << 1 << -1 << true;
        QTest::newRow("29 days, unretrieved") << 29 << -1 << true;
        QTest::newRow("31 days, unretrieved") << 31 << -1 << false;
        QTest::newRow("retrieved 6 days ago") << 20 << 6 << true;
        QTest::newRow("retrieved 8 days ago") << 20 << 8 << false;
        QTest::newRow("old but retrieved lately") << 40 << 1 << true;
    }
    void retentionRemovesOldMessages()
    {
        QFETCH(int, ageDays);
        QFETCH(int, retrievedDaysAgo);
        QFETCH(bool, kept);
        QVERIFY(m_server->start());
        MailStore& store = m_server->store();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        store.addAccount("bob@example.org", now);
        const auto id = store.storeMessage("bob@example.org", "a@b.org", "x", now - ageDays * Day);
        QVERIFY(id);
        if (retrievedDaysAgo >= 0) store.markRetrieved(*id, now - retrievedDaysAgo * Day);
        // Retention runs when the server starts.
        QVERIFY(m_server->restart());
        QSignalSpy done(&m_server->server(), &MailServer::retentionDone);
        QVERIFY(done.wait());
        QCOMPARE(m_server->store().messageCount("bob@example.org"), kept ? 1 : 0);
    }

    void messageCountsAsRetrievedOnlyOnceWhollySent()
    {
        m_server->config().stallTimeoutMs = 500;
        QVERIFY(m_server->start());
        MailStore& store = m_server->store();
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
        QCOMPARE(store.retrievedAt(*id), std::nullopt);
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        QCOMPARE(bob.retrieve(line).size(), body.size());
        QTRY_VERIFY(store.retrievedAt(*id));
    }

    void heldDatabaseMakesRequestsWaitButNotOtherLinks_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<QByteArray>("loginAnswer");
        QTest::newRow("held a moment: the login waits")
            << 1000 << QByteArray("        0") + wire::NoMessagesMarker;
        QTest::newRow("held past the store's wait: refused with a reason")
            << 7500 << QByteArray("REFUSED  Server busy, try again later\r\n");
    }
    void heldDatabaseMakesRequestsWaitButNotOtherLinks()
    {
        QFETCH(int, holdMs);
        QFETCH(QByteArray, loginAnswer);
        QVERIFY(m_server->start());
        QSignalSpy retention(&m_server->server(), &MailServer::retentionDone);
        QVERIFY(retention.wait());        // the start-up run is over
        SqliteConnection operatorCommand; // as one that holds the store for a while
        QVERIFY(operatorCommand.open(m_server->dataDir() + "/" + MailStore::FileName));
        QVERIFY(operatorCommand.exec("BEGIN IMMEDIATE;"));
        QTimer::singleShot(holdMs, [&] { operatorCommand.exec("COMMIT;"); });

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

    void fullMailboxRefusesSends()
    {
        m_server->config().mailboxLimit = 2;
        QVERIFY(m_server->start());
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        QCOMPARE(bob.sendMessage("bob@example.org", "1"), QByteArray(ClientSession::StoredAnswer));
        QCOMPARE(bob.sendMessage("bob@example.org", "2"), QByteArray(ClientSession::StoredAnswer));
        bob.send("Sbob@example.org");
        QVERIFY(bob.answer().startsWith('U'));
        QCOMPARE(m_server->store().messageCount("bob@example.org"), 2);
    }

    void closedModeAdmitsOnlyAddedAddresses()
    {
        m_server->config().closed = true;
        QVERIFY(m_server->start());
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

    void keyBindingsKeepTheirOwner()
    {
        SqliteMessageStore store(m_server->dataDir());
        QVERIFY(store.open());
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

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
