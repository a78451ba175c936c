#pragma once
// The server's event loop on Linux: socket notifiers in an epoll set, timers
// in a table of its own, and an eventfd that other threads (the store's)
// write to wake it. Qt's own Unix dispatcher polls every socket notifier on
// each round, so with 10,000 links held a round cost as much as 10,000
// descriptors whether or not they had anything to say; here it costs what
// the ready ones do. One dispatcher serves one thread: the server installs
// it for its main thread only.

#include "DispatcherTimerList.h"
#include "EpollSocketNotifiers.h"

#include <QAbstractEventDispatcher>
#include <atomic>

class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject* parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    using QAbstractEventDispatcher::registerTimer;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                       QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    // Both may be called from any thread.
    void wakeUp() override;
    void interrupt() override;

private:
    // Waits up to `timeoutMs` (-1: no limit) for a ready descriptor or a
    // wake-up and marks what it finds; true when woken.
    bool wait(int timeoutMs, bool includeNotifiers);
    bool takeWakeUp();

    int m_epollFd;
    int m_wakeFd;
    std::atomic<bool> m_interrupted{false};
    EpollSocketNotifiers m_notifiers;
    DispatcherTimerList m_timers;
};

// Makes an EpollEventDispatcher the main thread's, before the application
// object exists.
void installEpollEventDispatcher();
