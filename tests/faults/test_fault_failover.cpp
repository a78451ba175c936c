// Two servers on a replicated PostgreSQL cluster (Patroni over etcd,
// synchronous replication that never drops to asynchronous) with uploads
// through both, while the primary's postmaster (and in the second row its
// Patroni too) is killed with SIGKILL: every acknowledged upload is on the
// new primary, whole, and nothing is stored twice; a login and a send
// succeed again through both servers within 30 s. Just before the kill the
// primary's WAL senders are stopped, so that its standbys are behind when
// it dies, and its commits under way are cut. Each upload's outcome
// (acknowledged, refused, cut) is counted and printed with the failover
// time. KESTRA_FAILOVER_ROUNDS repeats each row (scripts/failover-long.sh);
// KESTRA_FAILOVER_SYNC=off runs the same rounds on an asynchronous cluster,
// the control that shows what the check can see (its losses are printed,
// not failed on).

#include "FailoverSender.h"
#include "PgCluster.h"
#include "PgConnection.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "wire/Wire.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTest>
#include <memory>
#include <optional>

namespace {

const QString Recipient = QStringLiteral("bob@example.org");

// The longest a login took to be answered, refused or not.
qint64 slowestLoginMs = 0;

bool loginAndSendWork(quint16 port)
{
    RawClient c(port);
    QElapsedTimer clock;
    clock.start();
    const QByteArray reply = c.login(QStringLiteral("probe@example.org"));
    slowestLoginMs = qMax(slowestLoginMs, clock.elapsed());
    if (reply.startsWith("REFUSED") || reply.size() < wire::LeadFieldLength) return false;
    return c.sendMessage(QStringLiteral("probe@example.org"), "probe|x") == "Message stored";
}

struct Figures {
    int acknowledged = 0;
    int refused = 0;
    int cut = 0;
    int cutButStored = 0;
    int lost = 0;   // acknowledged, not on the new primary
    int twice = 0;  // stored more than once
    int broken = 0; // stored, but not the body sent
    qint64 failoverMs = -1;
};

} // namespace

class TestFaultFailover : public QObject {
    Q_OBJECT
private:
    PgCluster m_cluster;
    bool m_synchronous = true;
    ServerProcess m_servers[2];

    // What is on the primary, by tag: the bodies' digests.
    // nullopt: the primary could not be read.
    std::optional<QMultiHash<QByteArray, QByteArray>> storedBodies(const QByteArray& prefix)
    {
        QMultiHash<QByteArray, QByteArray> stored;
        PgConnection db;
        if (!db.open(m_cluster.url("kestra"))) return std::nullopt;
        const PgResult rows = db.exec(
            "SELECT encode(substring(body FROM 1 FOR 48), 'escape'), md5(body) FROM messages "
            "WHERE recipient = $1",
            {Recipient});
        if (!rows.ok()) return std::nullopt;
        for (int row = 0; row < rows.rows(); ++row) {
            const QByteArray head = rows.text(row, 0).toLatin1();
            if (head.startsWith(prefix))
                stored.insert(head.left(head.indexOf('|')), rows.text(row, 1).toLatin1());
        }
        return stored;
    }

    // The round's uploads, whose tags start with `prefix`.
    std::optional<Figures> check(const QList<FailoverSender*>& senders, const QString& prefix)
    {
        Figures f;
        const auto read = storedBodies(prefix.toLatin1());
        if (!read) return std::nullopt;
        const auto& stored = *read;
        for (const FailoverSender* s : senders) {
            f.acknowledged += int(s->acknowledged.size());
            f.refused += s->refused;
            f.cut += int(s->cut.size());
            for (const QByteArray& tag : s->cut)
                if (stored.contains(tag)) ++f.cutButStored;
            for (const QByteArray& tag : s->acknowledged)
                if (!stored.contains(tag)) ++f.lost;
        }
        for (const QByteArray& tag : stored.uniqueKeys()) {
            if (stored.count(tag) > 1) ++f.twice;
            QByteArray body;
            for (const FailoverSender* s : senders)
                body = s->attempted.value(tag, body);
            const QByteArray digest =
                QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex();
            if (body.isEmpty() || stored.value(tag) != digest) ++f.broken;
        }
        return f;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString why = PgCluster::unavailableReason();
        if (!why.isEmpty()) QSKIP(qPrintable("no replicated cluster here: " + why));
        m_synchronous = qgetenv("KESTRA_FAILOVER_SYNC") != "off";
        QVERIFY2(m_cluster.start(m_synchronous), qPrintable(m_cluster.error()));
        {
            PgConnection admin;
            QVERIFY2(admin.open(m_cluster.url("postgres")), qPrintable(admin.lastError()));
            QVERIFY(admin.run("CREATE DATABASE kestra"));
        }
        for (ServerProcess& s : m_servers) {
            s.setDatabase(m_cluster.url("kestra"));
            // The senders flood one mailbox, as fast as they are answered.
            s.setExtraArguments({"--mailbox-limit", "1000000", "--mailbox-bytes", "2000000000",
                                 "--messages-from-one-sender", "1000000", "--sends-per-minute",
                                 "1000000", "--new-accounts-per-address", "1000000"});
            QVERIFY2(s.start(), qPrintable(s.errorString()));
        }
        QVERIFY(loginAndSendWork(m_servers[0].port()));
        RawClient(m_servers[0].port()).login(Recipient);
    }
    void cleanupTestCase()
    {
        for (ServerProcess& s : m_servers)
            s.stop();
        m_cluster.stop();
    }

    // Writes, retention and the schema's upgrade go to the primary only:
    // a server given a standby alone does not start on it.
    void standbyAloneIsRefused()
    {
        const int primary = m_cluster.primary();
        QVERIFY(primary >= 0);
        const auto& standby = m_cluster.nodes().at((primary + 1) % m_cluster.nodes().size());
        ServerProcess server;
        server.setDatabase(
            QStringLiteral("postgresql://postgres@127.0.0.1:%1/kestra").arg(standby.pgPort));
        QVERIFY(!server.start());
        QVERIFY2(server.errorString().contains("session is read-only"),
                 qPrintable(server.errorString()));
    }

    void primaryDiesUnderUploads_data()
    {
        QTest::addColumn<bool>("alsoPatroni");
        QTest::newRow("postmaster") << false;
        QTest::newRow("postmaster and its patroni") << true;
    }
    void primaryDiesUnderUploads()
    {
        QFETCH(bool, alsoPatroni);
        const int rounds = qMax(1, qEnvironmentVariableIntValue("KESTRA_FAILOVER_ROUNDS"));
        for (int round = 0; round < rounds; ++round) {
            QVERIFY2(m_cluster.waitHealthy(90000), "the cluster did not become whole again");
            const int primary = m_cluster.primary();
            QVERIFY(primary >= 0);
            const QString prefix = QStringLiteral("%1%2").arg(alsoPatroni ? "pp" : "pm").arg(round);
            QList<FailoverSender*> senders;
            for (int i = 0; i < 4; ++i)
                senders << new FailoverSender(m_servers[i % 2].port(), Recipient,
                                              prefix + '-' + QString::number(i));
            QTest::qWait(1500);
            // The standbys fall behind first, as over a slow line: with
            // synchronous replication commits now wait (and die unanswered
            // with the primary); without, they are acknowledged, and lost
            // if a standby takes over.
            QVERIFY(m_cluster.holdReplication(primary));
            QTest::qWait(500);
            QVERIFY(m_cluster.kill(primary, alsoPatroni));
            QElapsedTimer sinceKill;
            sinceKill.start();
            slowestLoginMs = 0;
            // Both servers serve again: a login and a send through each.
            bool back = false;
            while (!back && sinceKill.elapsed() < 30000) {
                QTest::qWait(200);
                back =
                    loginAndSendWork(m_servers[0].port()) && loginAndSendWork(m_servers[1].port());
            }
            Figures f;
            f.failoverMs = sinceKill.elapsed();
            QTest::qWait(1000);
            for (FailoverSender* s : senders)
                s->finish();
            QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(senders.begin(), senders.end(), [](auto* s) { return s->isIdle(); }),
                20000);
            const auto counted = check(senders, prefix + '-');
            qDeleteAll(senders);
            QVERIFY2(counted, "the new primary could not be read");
            const qint64 failoverMs = f.failoverMs;
            f = *counted;
            f.failoverMs = failoverMs;
            qInfo("%s replication, %s killed, round %d: back after %lld ms; %d acknowledged, %d "
                  "refused, %d cut (%d of them stored); %d acknowledged lost, %d stored twice, "
                  "%d not whole; slowest login answer %lld ms",
                  m_synchronous ? "synchronous" : "asynchronous",
                  alsoPatroni ? "postmaster and patroni" : "postmaster", round, f.failoverMs,
                  f.acknowledged, f.refused, f.cut, f.cutButStored, f.lost, f.twice, f.broken,
                  slowestLoginMs);
            QVERIFY2(back, "a login and a send did not succeed again within 30 s");
            QVERIFY(f.acknowledged > 0);
            QCOMPARE(f.twice, 0);
            // A cut upload is one the server could not store: one whose
            // commit's answer was lost is settled, and acknowledged if in.
            QCOMPARE(f.cutButStored, 0);
            // How long a login waited meanwhile is printed, not checked: a
            // login writes (it forgets the pager), and with strict
            // synchronous replication a write waits until the new primary
            // has a synchronous standby again, a few seconds.
            QCOMPARE(f.broken, 0);
            if (m_synchronous) QCOMPARE(f.lost, 0);
            if (alsoPatroni) QVERIFY(m_cluster.restartPatroni(primary));
        }
    }
};

QTEST_GUILESS_MAIN(TestFaultFailover)
#include "test_fault_failover.moc"
