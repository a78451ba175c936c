#include "EpollSocketNotifiers.h"

#include <QCoreApplication>
#include <QEvent>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>

namespace {

// What epoll reports that activates each type of notifier: the same as Qt's
// own poll() dispatcher (a hang-up or an error wakes a reader, an error a
// writer, so that each finds out by trying).
constexpr std::array<uint32_t, 3> activatingEvents{EPOLLIN | EPOLLHUP | EPOLLERR,
                                                   EPOLLOUT | EPOLLERR, EPOLLPRI};
// What each type of notifier asks epoll for (hang-ups and errors always come).
constexpr std::array<uint32_t, 3> requestedEvents{EPOLLIN, EPOLLOUT, EPOLLPRI};

const char* typeName(int type)
{
    static const char* const names[] = {"Read", "Write", "Exception"};
    return names[type];
}

} // namespace

void EpollSocketNotifiers::add(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    Descriptor& descriptor = m_descriptors[fd];
    if (descriptor.notifiers[type] && descriptor.notifiers[type] != notifier)
        qWarning("QSocketNotifier: Multiple socket notifiers for same socket %d and type %s", fd,
                 typeName(type));
    descriptor.notifiers[type] = notifier;
    updateRegistration(fd, descriptor);
}

void EpollSocketNotifiers::remove(QSocketNotifier* notifier)
{
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    const auto it = m_descriptors.find(fd);
    if (it == m_descriptors.end() || it->second.notifiers[type] != notifier) return;
    it->second.notifiers[type] = nullptr;
    it->second.pending[type] = false;
    updateRegistration(fd, it->second);
    if (it->second.registeredEvents == 0) m_descriptors.erase(it);
}

void EpollSocketNotifiers::updateRegistration(int fd, Descriptor& descriptor)
{
    uint32_t wanted = 0;
    for (int type = 0; type < typeCount; ++type)
        if (descriptor.notifiers[type]) wanted |= requestedEvents[type];
    if (wanted == descriptor.registeredEvents) return;

    epoll_event event{};
    event.events = wanted;
    event.data.fd = fd;
    int op = descriptor.registeredEvents == 0 ? EPOLL_CTL_ADD
             : wanted == 0                    ? EPOLL_CTL_DEL
                                              : EPOLL_CTL_MOD;
    int result = epoll_ctl(m_epollFd, op, fd, &event);
    // A descriptor closed while its notifiers were still registered has left
    // the set by itself, and its number may since have been given to another.
    if (result != 0 && errno == ENOENT && op == EPOLL_CTL_MOD)
        result = epoll_ctl(m_epollFd, op = EPOLL_CTL_ADD, fd, &event);
    if (result != 0 && errno == EEXIST && op == EPOLL_CTL_ADD)
        result = epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &event);
    if (result != 0 && op != EPOLL_CTL_DEL)
        qWarning("QSocketNotifier: cannot watch descriptor %d: %s", fd, strerror(errno));
    descriptor.registeredEvents = wanted;
}

void EpollSocketNotifiers::markReady(int fd, uint32_t epollEvents)
{
    const auto it = m_descriptors.find(fd);
    if (it == m_descriptors.end()) return;
    Descriptor& descriptor = it->second;
    for (int type = 0; type < typeCount; ++type) {
        if (!descriptor.notifiers[type] || descriptor.pending[type]) continue;
        if (!(epollEvents & activatingEvents[type])) continue;
        descriptor.pending[type] = true;
        m_pending.emplace_back(fd, type);
    }
}

int EpollSocketNotifiers::activatePending()
{
    int activated = 0;
    while (!m_pending.empty()) {
        const auto [fd, type] = m_pending.front();
        m_pending.pop_front();
        // Looked up afresh each time: an activation may remove any notifier.
        const auto it = m_descriptors.find(fd);
        if (it == m_descriptors.end() || !it->second.pending[type]) continue;
        it->second.pending[type] = false;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(it->second.notifiers[type], &event);
        ++activated;
    }
    return activated;
}
