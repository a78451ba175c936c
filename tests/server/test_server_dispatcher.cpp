// The server's epoll event dispatcher on its own: timers, socket notifiers
// on real descriptors (socket pairs), and waking a blocked round from another
// thread. The whole server suite runs on it as well.

#include "EpollEventDispatcher.h"
#include "ServerTestMain.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Records the timers that fire; a handler may act on other timers.
class TimerLog : public QObject {
public:
    QList<int> fired;
    std::function<void(int)> onFire;

protected:
    void timerEvent(QTimerEvent* event) override
    {
        fired.append(event->timerId());
        if (onFire) onFire(event->timerId());
    }
};

// Both ends of a connected Unix socket pair, closed when it goes.
struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0); }
    ~SocketPair()
    {
        close(ends[0]);
        close(ends[1]);
    }
    // Makes ends[0] readable.
    void send() const { QCOMPARE(write(ends[1], "x", 1), 1); }
};

void processOneRound()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

class TestServerDispatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void isTheMainThreadsDispatcher()
    {
        QVERIFY(qobject_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance()));
    }

    void timersFireInOrderAndNotAfterBeingKilled()
    {
        TimerLog log;
        const int late = log.startTimer(40);
        const int early = log.startTimer(10);
        const int killed = log.startTimer(20);
        const int middle = log.startTimer(30);
        log.killTimer(killed);
        // Due together with `doomed` and before it: kills it from its event.
        const int killer = log.startTimer(5);
        const int doomed = log.startTimer(6);
        log.onFire = [&](int id) {
            log.killTimer(id);
            if (id == killer) log.killTimer(doomed);
        };
        QThread::msleep(60); // everything is due before the round begins
        processOneRound();
        QCOMPARE(log.fired, (QList<int>{killer, early, middle, late}));
        QTest::qWait(60);
        QCOMPARE(log.fired.size(), 4);
    }

    void repeatingAndZeroTimersLeaveRoundsToEnd()
    {
        TimerLog log;
        const int zero = log.startTimer(0);
        const int repeating = log.startTimer(10);
        QTest::qWait(100);
        QVERIFY(log.fired.count(repeating) >= 3);
        // A timer of no interval fires once a round, and the round returns.
        const qsizetype before = log.fired.count(zero);
        processOneRound();
        QCOMPARE(log.fired.count(zero), before + 1);
        QVERIFY(QAbstractEventDispatcher::instance()->remainingTime(repeating) <= 10);
        QCOMPARE(QAbstractEventDispatcher::instance()->registeredTimers(&log).size(), 2);
        log.killTimer(zero);
        log.killTimer(repeating);
        QCOMPARE(QAbstractEventDispatcher::instance()->remainingTime(repeating), -1);
    }

    // A timer whose event runs an event loop inside (a nested run) is not
    // sent again inside it, as with Qt's own dispatchers; other timers are.
    void timerNotSentAgainInsideItsOwnEvent()
    {
        TimerLog log;
        const int nesting = log.startTimer(5);
        const int other = log.startTimer(10);
        int depth = 0, deepest = 0;
        log.onFire = [&](int id) {
            if (id != nesting) return;
            deepest = std::max(deepest, ++depth);
            if (depth == 1) QTest::qWait(60);
            --depth;
        };
        QTest::qWait(100);
        QCOMPARE(deepest, 1);
        QVERIFY(log.fired.count(other) >= 3);
        QVERIFY(log.fired.count(nesting) >= 2); // and again once it returned
    }

    // Two notifiers are ready in one round; whichever is activated first
    // disables or deletes the other, which must then not be activated.
    void notifierRemovedDuringAnothersActivation_data()
    {
        QTest::addColumn<bool>("sameDescriptor");
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("other descriptor, disabled") << false << false;
        QTest::newRow("other descriptor, deleted") << false << true;
        QTest::newRow("same descriptor, disabled") << true << false;
        QTest::newRow("same descriptor, deleted") << true << true;
    }
    void notifierRemovedDuringAnothersActivation()
    {
        QFETCH(bool, sameDescriptor);
        QFETCH(bool, deleteIt);
        SocketPair first, second;
        first.send();
        second.send();
        // On the same descriptor: a reader and a writer (a socket with room
        // to write is always writable).
        std::unique_ptr<QSocketNotifier> notifiers[2] = {
            std::make_unique<QSocketNotifier>(first.ends[0], QSocketNotifier::Read),
            sameDescriptor
                ? std::make_unique<QSocketNotifier>(first.ends[0], QSocketNotifier::Write)
                : std::make_unique<QSocketNotifier>(second.ends[0], QSocketNotifier::Read)};
        int activations = 0;
        for (int i = 0; i < 2; ++i) {
            connect(notifiers[i].get(), &QSocketNotifier::activated, this, [&, i] {
                ++activations;
                auto& other = notifiers[1 - i];
                if (deleteIt)
                    other.reset();
                else if (other)
                    other->setEnabled(false);
            });
        }
        processOneRound();
        QCOMPARE(activations, 1);
    }

    // Several notifiers on one descriptor share its registration: removing
    // one leaves the others waiting for what they wait for.
    void notifiersShareADescriptor()
    {
        SocketPair pair;
        QSocketNotifier reader(pair.ends[0], QSocketNotifier::Read);
        QSocketNotifier writer(pair.ends[0], QSocketNotifier::Write);
        int reads = 0, writes = 0;
        connect(&reader, &QSocketNotifier::activated, this, [&] { ++reads; });
        connect(&writer, &QSocketNotifier::activated, this, [&] { ++writes; });
        processOneRound();
        QCOMPARE(reads, 0);
        QCOMPARE(writes, 1);
        writer.setEnabled(false);
        pair.send();
        processOneRound();
        QCOMPARE(reads, 1);
        QCOMPARE(writes, 1);
        reader.setEnabled(false);
        writer.setEnabled(true);
        processOneRound();
        QCOMPARE(reads, 1);
        QCOMPARE(writes, 2);
    }

    void manyDescriptorsOnlyReadyOnesActivated()
    {
        constexpr int pairs = 3000;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 2 * pairs + 100) {
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * pairs + 100);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limit.rlim_cur < 2 * pairs + 100) QSKIP("not enough descriptors allowed");
        std::vector<std::unique_ptr<SocketPair>> sockets;
        std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
        QList<int> activated;
        for (int i = 0; i < pairs; ++i) {
            sockets.push_back(std::make_unique<SocketPair>());
            notifiers.push_back(
                std::make_unique<QSocketNotifier>(sockets[i]->ends[0], QSocketNotifier::Read));
            connect(notifiers[i].get(), &QSocketNotifier::activated, this, [&, i](int fd) {
                char byte;
                QCOMPARE(read(fd, &byte, 1), 1);
                activated.append(i);
            });
        }
        // More ready at once than one wait for the descriptors returns.
        QList<int> ready;
        for (int i = 7; i < pairs; i += 5) {
            sockets[i]->send();
            ready.append(i);
        }
        QTRY_COMPARE(activated.size(), ready.size());
        QTest::qWait(50); // and no more
        std::sort(activated.begin(), activated.end());
        QCOMPARE(activated, ready);
    }

    // A round waiting for events with nothing due ends when another thread
    // posts an event, wakes the dispatcher or interrupts it.
    void otherThreadsEndABlockedRound_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("posts an event") << "post";
        QTest::newRow("wakes it") << "wakeUp";
        QTest::newRow("interrupts it") << "interrupt";
    }
    void otherThreadsEndABlockedRound()
    {
        QFETCH(QString, how);
        auto* dispatcher = QAbstractEventDispatcher::instance();
        processOneRound(); // nothing left over from before
        bool delivered = false;
        int blocked = 0;
        auto counter =
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [&] { ++blocked; });
        std::unique_ptr<QThread> other(QThread::create([&] {
            QThread::msleep(100);
            if (how == "post")
                QMetaObject::invokeMethod(
                    this, [&] { delivered = true; }, Qt::QueuedConnection);
            else if (how == "wakeUp")
                dispatcher->wakeUp();
            else
                dispatcher->interrupt();
        }));
        // Should the wake-up be lost, this ends the wait instead (and fails).
        QObject backstop;
        QTimer::singleShot(5000, &backstop, [] {});
        QElapsedTimer clock;
        clock.start();
        other->start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (how == "post" && !delivered) processOneRound(); // arrived after the wait's
        const qint64 elapsed = clock.elapsed();
        other->wait();
        disconnect(counter);
        QCOMPARE(blocked, 1);
        QVERIFY2(elapsed >= 90 && elapsed < 4000, qPrintable(QString::number(elapsed)));
        QCOMPARE(delivered, how == "post");
    }

    // Another thread posts events at odd moments (as the store answers)
    // while this one handles them and waits for more, so that posts land in
    // every part of a round. A wake-up lost on the way leaves a round asleep
    // with events queued until something else ends it: here a backstop timer.
    void noWakeUpIsLostToARace()
    {
        constexpr int events = 100000;
        auto* dispatcher = QAbstractEventDispatcher::instance();
        QObject receiver;
        int delivered = 0;
        std::unique_ptr<QThread> poster(QThread::create([&] {
            for (int i = 0; i < events; ++i) {
                QMetaObject::invokeMethod(
                    &receiver,
                    [&] {
                        // The round that handles the last one is not to wait.
                        if (++delivered == events) dispatcher->wakeUp();
                    },
                    Qt::QueuedConnection);
                QElapsedTimer gap; // a pause of a few microseconds, different each time
                gap.start();
                while (gap.nsecsElapsed() < i % 97 * 50) {
                }
            }
        }));
        QTimer backstop;
        backstop.start(2000);
        poster->start();
        QElapsedTimer clock;
        clock.start();
        qint64 longestRoundMs = 0;
        while (delivered < events && clock.elapsed() < 60000) {
            const qint64 before = clock.elapsed();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            longestRoundMs = std::max(longestRoundMs, clock.elapsed() - before);
        }
        poster->wait();
        QCOMPARE(delivered, events);
        QVERIFY2(longestRoundMs < 1000, qPrintable(QString::number(longestRoundMs)));
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerDispatcher)
#include "test_server_dispatcher.moc"
