#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), m_epollFd(epoll_create1(EPOLL_CLOEXEC)),
      m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_notifiers(m_epollFd)
{
    if (m_epollFd < 0 || m_wakeFd < 0) qFatal("EpollEventDispatcher: no epoll set or eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &event);
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    close(m_wakeFd);
    close(m_epollFd);
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    // An event posted from here on writes the eventfd, so the wait below
    // ends at once instead of sleeping on it.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted;
    if (canWait) emit aboutToBlock();
    if (m_interrupted) return false;

    const int timeoutMs = !canWait ? 0 : includeTimers ? m_timers.msUntilNext() : -1;
    int handled = wait(timeoutMs, includeNotifiers) ? 1 : 0;
    if (includeTimers) handled += m_timers.activateDue();
    if (includeNotifiers) handled += m_notifiers.activatePending();
    return handled > 0;
}

bool EpollEventDispatcher::wait(int timeoutMs, bool includeNotifiers)
{
    if (!includeNotifiers) {
        pollfd wake{m_wakeFd, POLLIN, 0};
        return poll(&wake, 1, timeoutMs) > 0 && takeWakeUp();
    }
    std::array<epoll_event, 512> events;
    const int ready = epoll_wait(m_epollFd, events.data(), int(events.size()), timeoutMs);
    if (ready < 0 && errno != EINTR) qErrnoWarning("EpollEventDispatcher: epoll_wait");
    bool woken = false;
    for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == m_wakeFd)
            woken = takeWakeUp();
        else
            m_notifiers.markReady(events[i].data.fd, events[i].events);
    }
    return woken;
}

bool EpollEventDispatcher::takeWakeUp()
{
    eventfd_t count = 0;
    return eventfd_read(m_wakeFd, &count) == 0;
}

void EpollEventDispatcher::wakeUp()
{
    // Written every time, even when the last wake-up is still unread. A flag
    // to save the write must be cleared after the read, never before, or a
    // wake-up sent in between is lost and posted events (the store's
    // answers) wait for unrelated traffic; a write per post costs less.
    eventfd_write(m_wakeFd, 1);
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted = true;
    wakeUp();
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier)
{
    m_notifiers.add(notifier);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier)
{
    m_notifiers.remove(notifier);
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object)
{
    m_timers.add(timerId, interval, timerType, object);
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    return m_timers.remove(timerId);
}

bool EpollEventDispatcher::unregisterTimers(QObject* object)
{
    return m_timers.removeAll(object);
}

QList<QAbstractEventDispatcher::TimerInfo>
EpollEventDispatcher::registeredTimers(QObject* object) const
{
    return m_timers.timersOf(object);
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    return m_timers.remainingMs(timerId);
}

void installEpollEventDispatcher()
{
    QCoreApplication::setEventDispatcher(new EpollEventDispatcher);
}
