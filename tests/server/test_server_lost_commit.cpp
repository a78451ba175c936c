// A database link that dies while a message's commit is under way (the
// database's machine went, its postmaster was killed): the server cannot
// tell from the link whether the message went in, so it asks the database
// by the id it gave the upload once a link is back. Stored: the sender
// gets its acknowledgment; not stored: none, and the message is not there.
// Either way it is stored at most once, and the sender's view matches.

#include "LinkRelay.h"
#include "PgConnection.h"
#include "RawClient.h"
#include "ServerTestMain.h"
#include "TestServer.h"

#include <QTest>
#include <QThread>

namespace {

// The line on a thread of its own: the server opens its store on the
// event thread, blocking, and the line must pass those bytes meanwhile.
class LineThread {
public:
    explicit LineThread(quint16 target)
    {
        m_thread.start();
        m_anchor->moveToThread(&m_thread);
        onThread([&] { m_line = new LinkRelay(target); });
    }
    ~LineThread()
    {
        onThread([&] {
            delete m_line;
            delete m_anchor;
        });
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_line->port(); }
    void cutOnUpstream(const QByteArray& marker, bool passFirst)
    {
        onThread([&] { m_line->cutOnUpstream(marker, passFirst); });
    }

private:
    void onThread(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(m_anchor, work, Qt::BlockingQueuedConnection);
    }
    QThread m_thread;
    QObject* m_anchor = new QObject;
    LinkRelay* m_line = nullptr;
};

} // namespace

class TestServerLostCommit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lostAnswerIsSettledByTheUploadId_data()
    {
        // The message is stored in a transaction that checks the send
        // limits first: its COMMIT is what makes it stored.
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<bool>("statementArrives");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("stored");
        QTest::newRow("committed, its answer lost: acknowledged")
            << QByteArray("COMMIT") << true << QByteArray("Message stored") << 1;
        QTest::newRow("cut before the statement arrived: not acknowledged")
            << QByteArray("INSERT INTO messages") << false << QByteArray() << 0;
    }
    void lostAnswerIsSettledByTheUploadId()
    {
        QFETCH(QByteArray, marker);
        QFETCH(bool, statementArrives);
        QFETCH(QByteArray, answer);
        QFETCH(int, stored);
        if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
        TestServer server(TestServer::Engine::Postgres);
        // The store's one connection goes through a line the test can cut,
        // to the cluster's TCP port (later settings of a libpq string win).
        const QString direct = server.config().databaseUrl;
        LineThread line(quint16(qEnvironmentVariableIntValue("PGPORT")));
        server.config().databaseUrl =
            direct + QStringLiteral(" host=127.0.0.1 port=%1").arg(line.port());
        server.config().databaseConnections = 1;
        QVERIFY2(server.start(), qPrintable(server.databaseError()));

        RawClient bob(server.port());
        bob.login("bob@example.org");
        line.cutOnUpstream(marker, statementArrives);
        QCOMPARE(bob.sendMessage("bob@example.org", "a message|to settle"), answer);

        PgConnection db;
        QVERIFY(db.open(direct));
        const PgResult rows = db.exec("SELECT count(*), count(upload_id) FROM messages");
        QCOMPARE(rows.number(0, 0), qint64(stored));
        QCOMPARE(rows.number(0, 1), qint64(stored)); // stored with its upload's id
        // The store serves on over the line, back by itself.
        RawClient again(server.port());
        QVERIFY(again.login("bob@example.org").startsWith(stored ? "        1" : "        0"));
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerLostCommit)
#include "test_server_lost_commit.moc"
