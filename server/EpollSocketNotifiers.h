#pragma once
// The socket notifiers of one thread's event dispatcher, as registrations in
// an epoll set: one registration a descriptor, for what its read, write and
// exception notifiers together wait for. A round then costs in proportion to
// the descriptors that are ready, not to all of them as poll() does.

#include <QSocketNotifier>
#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

class EpollSocketNotifiers {
public:
    // `epollFd` is the dispatcher's epoll set, which this fills.
    explicit EpollSocketNotifiers(int epollFd) : m_epollFd(epollFd) {}

    void add(QSocketNotifier* notifier);
    void remove(QSocketNotifier* notifier);
    // Marks the notifiers of `fd` for which `epollEvents` (what epoll found
    // ready) is news; they are activated by activatePending().
    void markReady(int fd, uint32_t epollEvents);
    // Sends QEvent::SockAct to each marked notifier; returns how many.
    int activatePending();

private:
    static constexpr int typeCount = 3; // QSocketNotifier::Read, Write, Exception
    struct Descriptor {
        std::array<QSocketNotifier*, typeCount> notifiers{};
        // Marked ready and not yet activated. Removing a notifier clears its
        // mark, so one disabled or deleted while others are activated in the
        // same round is not activated afterwards.
        std::array<bool, typeCount> pending{};
        uint32_t registeredEvents = 0;
    };
    void updateRegistration(int fd, Descriptor& descriptor);

    int m_epollFd;
    std::unordered_map<int, Descriptor> m_descriptors;
    // Marked notifiers, as descriptor and type, in the order they are to be
    // activated. Shared with event loops run inside an activation, as Qt's
    // own dispatcher shares its list.
    std::deque<std::pair<int, int>> m_pending;
};
