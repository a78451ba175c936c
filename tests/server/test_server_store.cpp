// What the server keeps: messages survive a restart, retention removes old
// ones, a mailbox has a limit, and the closed mode admits only the
// operator's addresses.

#include "ClientSession.h"
#include "RawClient.h"
#include "TestServer.h"
#include "UserAdmin.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QTest>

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
        QCOMPARE(m_server->store().messageCount("bob@example.org"), kept ? 1 : 0);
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
};

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
