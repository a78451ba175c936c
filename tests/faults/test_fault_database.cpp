// Faults of a group of servers on one PostgreSQL database, with nothing
// acknowledged lost: one server killed with SIGKILL in the middle of
// uploads (the other lists every acknowledged message, and no half one),
// and the database stopped and started again under load (requests meanwhile
// are refused or closed at once, never acknowledged; the servers reconnect
// by themselves). Needs the run's private cluster ($KESTRA_TEST_PG).

#include "RawClient.h"
#include "ServerProcess.h"
#include "TestDatabase.h"
#include "Uploader.h"
#include "wire/Wire.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace {

// Stops or starts the run's cluster as its owner, as an operator would.
bool pgCtl(const QStringList& arguments)
{
    const QString dir = qEnvironmentVariable("KESTRA_PG_DIR");
    QProcess p;
    p.start("runuser", QStringList{"-u", qEnvironmentVariable("KESTRA_PG_OWNER", "postgres"), "--",
                                   qEnvironmentVariable("KESTRA_PG_BIN") + "/pg_ctl", "-D",
                                   dir + "/data", "-w"} +
                           arguments);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

bool startCluster()
{
    const QString dir = qEnvironmentVariable("KESTRA_PG_DIR");
    return pgCtl(
        {"-l", dir + "/server.log", "-o", qEnvironmentVariable("KESTRA_PG_START_OPTS"), "start"});
}

bool logsIn(quint16 port, const QString& address)
{
    RawClient c(port);
    return c.login(address).size() > wire::LeadFieldLength && !c.takeReceived().contains("REF") &&
           c.isConnected();
}
} // namespace

class TestFaultDatabase : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestDatabase> m_db;
    ServerProcess m_one;
    ServerProcess m_two;

private Q_SLOTS:
    void init()
    {
        if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
        m_db = std::make_unique<TestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        for (ServerProcess* s : {&m_one, &m_two}) {
            s->setDatabase(m_db->url());
            QVERIFY2(s->start(), qPrintable(s->errorString()));
        }
    }
    void cleanup()
    {
        m_one.stop();
        m_two.stop();
        m_db.reset();
    }

    void killedServerLosesNothingAcknowledged()
    {
        int acknowledged = 0;
        for (int round = 0; round < 3; ++round) {
            const QString recipient = QStringLiteral("r%1@example.org").arg(round);
            QVERIFY(logsIn(m_two.port(), recipient));
            Uploader up(m_one.port(), recipient, QStringLiteral("r%1").arg(round));
            const int killAfterMs = QRandomGenerator::global()->bounded(50, 1500);
            QTest::qWait(killAfterMs);
            m_one.kill();
            // The other server, at once: no restart, no recovery in between.
            const QString problem = mailboxProblem(m_two.port(), recipient, {&up});
            QVERIFY2(
                problem.isEmpty(),
                qPrintable(QStringLiteral("kill after %1 ms: %2").arg(killAfterMs).arg(problem)));
            acknowledged += int(up.acknowledged.size());
            QVERIFY2(m_one.start(), qPrintable(m_one.errorString()));
        }
        qInfo("%d acknowledged message(s) checked", acknowledged);
    }

    void databaseRestartUnderLoad()
    {
        const QString recipient = QStringLiteral("bob@example.org");
        QVERIFY(logsIn(m_one.port(), recipient));
        Uploader before1(m_one.port(), recipient, "before1");
        Uploader before2(m_two.port(), recipient, "before2");
        QTest::qWait(600);
        QVERIFY(pgCtl({"-m", "fast", "stop"}));

        // Uploads under way end without an acknowledgment; new requests are
        // answered at once.
        QTRY_VERIFY(!before1.isConnected() && !before2.isConnected());
        for (ServerProcess* s : {&m_one, &m_two}) {
            RawClient login(s->port());
            QVERIFY(login.login(recipient).startsWith("REFUSED"));
            RawClient pager(s->port());
            pager.send("Palice@example.org bob@example.org");
            QCOMPARE(pager.answer(), QByteArray("Server busy, try again later"));
        }

        QVERIFY(startCluster());
        QTRY_VERIFY_WITH_TIMEOUT(logsIn(m_one.port(), recipient), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(logsIn(m_two.port(), recipient), 20000);
        Uploader after1(m_one.port(), recipient, "after1");
        Uploader after2(m_two.port(), recipient, "after2");
        QTest::qWait(600);
        after1.stop();
        after2.stop();
        QVERIFY(!after1.acknowledged.isEmpty() && !after2.acknowledged.isEmpty());
        const QString problem =
            mailboxProblem(m_two.port(), recipient, {&before1, &before2, &after1, &after2});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        qInfo("%lld acknowledged before the stop, %lld after the start",
              before1.acknowledged.size() + before2.acknowledged.size(),
              after1.acknowledged.size() + after2.acknowledged.size());
    }
};

QTEST_GUILESS_MAIN(TestFaultDatabase)
#include "test_fault_database.moc"
