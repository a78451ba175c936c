#pragma once
// The timers of one thread's event dispatcher (QObject::startTimer and so
// QTimer): when each is due, and sending its QTimerEvent. Every timer is kept
// to the millisecond, whatever its type. The server keeps few Qt timers (its
// links' deadlines share one), so a plain table scanned once a round is
// enough.

#include <QAbstractEventDispatcher>
#include <QList>
#include <unordered_map>

class DispatcherTimerList {
public:
    void add(int id, qint64 intervalMs, Qt::TimerType type, QObject* object);
    bool remove(int id);
    bool removeAll(QObject* object);
    QList<QAbstractEventDispatcher::TimerInfo> timersOf(QObject* object) const;
    // Milliseconds until timer `id` is due (0 when it is), -1 when there is none.
    int remainingMs(int id) const;
    // Milliseconds until the earliest timer is due (0 when one is), -1 when
    // there are none: how long a round may wait.
    int msUntilNext() const;
    // Sends a QTimerEvent for each timer due now, earliest first; returns how
    // many it sent.
    int activateDue();

private:
    struct Timer {
        QObject* object;
        qint64 intervalMs;
        Qt::TimerType type;
        qint64 dueAt;
        // Tells a timer from a later one that was given the same id.
        quint64 serial;
        // Its QTimerEvent is being handled (perhaps with an event loop run
        // inside): it is not sent again until that returns, as Qt does.
        bool inDelivery = false;
    };
    static qint64 nowMs();

    std::unordered_map<int, Timer> m_timers;
    quint64 m_nextSerial = 0;
};
