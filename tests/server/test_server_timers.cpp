// The links' shared deadlines: what fires, in which order, and what an action
// may do to other deadlines (and to its own) while the due ones are run.

#include "ServerTestMain.h"
#include "SessionTimers.h"

#include <QTest>
#include <memory>

class TestServerTimers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dueDeadlinesFireInOrder()
    {
        SessionTimers timers;
        QString fired;
        SessionTimer late(timers, [&] { fired += 'L'; });
        SessionTimer early(timers, [&] { fired += 'E'; });
        SessionTimer stopped(timers, [&] { fired += 'S'; });
        SessionTimer restarted(timers, [&] { fired += 'R'; });
        late.start(60);
        early.start(20);
        stopped.start(30);
        stopped.stop();
        restarted.start(10);
        restarted.start(40); // a restart replaces the earlier deadline
        QTRY_COMPARE_WITH_TIMEOUT(fired, QStringLiteral("ERL"), 2000);
        QVERIFY(!late.isActive() && !early.isActive() && !restarted.isActive());
        QTest::qWait(80);
        QCOMPARE(fired, QStringLiteral("ERL"));
    }

    // Deadlines due together: the first action's doing to the second.
    void actionsChangeOtherDeadlines_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stops it") << "stop"
                                  << "A";
        QTest::newRow("destroys it") << "destroy"
                                     << "A";
        QTest::newRow("delays it") << "delay"
                                   << "AB";
        QTest::newRow("restarts itself") << "self"
                                         << "ABA";
    }
    void actionsChangeOtherDeadlines()
    {
        QFETCH(QString, what);
        QFETCH(QString, expected);
        SessionTimers timers;
        QString fired;
        std::unique_ptr<SessionTimer> second;
        std::unique_ptr<SessionTimer> first;
        second = std::make_unique<SessionTimer>(timers, [&] { fired += 'B'; });
        first = std::make_unique<SessionTimer>(timers, [&] {
            fired += 'A';
            if (what == "stop") second->stop();
            if (what == "destroy") second.reset();
            if (what == "delay") second->start(50);
            if (what == "self" && fired.size() == 1) first->start(50);
        });
        first->start(10);
        second->start(10);
        QTest::qWait(30); // both are due before either runs
        QTRY_COMPARE_WITH_TIMEOUT(fired, expected, 2000);
        QTest::qWait(100);
        QCOMPARE(fired, expected);
    }

    void deadlinesOutlivingTheirTimersAreHarmless()
    {
        auto timers = std::make_unique<SessionTimers>();
        SessionTimer left(*timers, [] { QFAIL("fired after its timers went"); });
        left.start(10);
        timers.reset(); // as when links are deleted after the server's members
        QVERIFY(!left.isActive());
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerTimers)
#include "test_server_timers.moc"
