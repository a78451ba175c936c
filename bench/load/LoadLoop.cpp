/*
 * Moves bytes for many sockets on one thread, with epoll telling which are ready. A new link is
 * watched for writing, since that reports the end of its connect; from then on run flushes what
 * send queued and passes received bytes to onData. The map owns the links by descriptor, and close
 * destroys the link, so references to it die there. That is why run looks the descriptor up again
 * after steps that may have closed it.
 */
#include "LoadLoop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

double nowSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

LoadLoop::LoadLoop(uint16_t port) : m_port(port), m_epoll(epoll_create1(EPOLL_CLOEXEC)) {}

LoadLoop::~LoadLoop()
{
    for (auto& [fd, link] : m_links)
        ::close(fd);
    ::close(m_epoll);
}

Link* LoadLoop::open(const char* from, int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ++m_failures;
        return nullptr;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Set before connect, because TCP settles its window scaling in the handshake.
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (from) {
        // The port stays 0, so the kernel picks a free one on that address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
        ::close(fd);
        ++m_failures;
        return nullptr;
    }
    auto link = std::make_unique<Link>();
    link->fd = fd;
    Link* raw = link.get();
    m_links.emplace(fd, std::move(link));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.fd = fd;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    return raw;
}

// Before the connect completes the bytes only queue up. Afterwards they are written at once, and a
// write error destroys the link inside this call.
void LoadLoop::send(Link& link, const std::string& bytes)
{
    link.out += bytes;
    if (link.connected) flush(link);
}

void LoadLoop::flush(Link& link)
{
    while (link.sent < link.out.size()) {
        const ssize_t n =
            ::send(link.fd, link.out.data() + link.sent, link.out.size() - link.sent, MSG_NOSIGNAL);
        if (n < 0) {
            // The socket's buffer is full: the rest stays queued and watch asks for EPOLLOUT. If 4
            // of 10 bytes went out, sent is 4 and the next flush starts there.
            if (errno == EAGAIN) break;
            fail(link);
            return;
        }
        link.sent += static_cast<std::size_t>(n);
    }
    if (link.sent == link.out.size()) {
        link.out.clear();
        link.sent = 0;
    }
    watch(link);
}

void LoadLoop::stopReading(Link& link)
{
    link.reading = false;
    watch(link);
}

void LoadLoop::watch(Link& link)
{
    epoll_event ev{};
    // An idle connected socket is nearly always writable, so asking for EPOLLOUT then would keep
    // epoll_wait from sleeping.
    ev.events = (link.reading ? unsigned(EPOLLIN) : 0u) |
                (link.out.empty() && link.connected ? 0u : unsigned(EPOLLOUT));
    ev.data.fd = link.fd;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, link.fd, &ev);
}

void LoadLoop::close(Link& link)
{
    const linger reset{1, 0};
    setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Copied first, since the erase destroys the link that holds it.
    const int fd = link.fd;
    ::close(fd);
    m_links.erase(fd);
}

void LoadLoop::fail(Link& link)
{
    ++m_failures;
    // Runs while the link still exists; its buffers and state can be read for the last time here.
    if (auto handler = link.onClosed) handler(link);
    close(link);
}

bool LoadLoop::run(const std::function<bool()>& done, double deadline)
{
    epoll_event events[256];
    char buffer[65536];
    while (!done()) {
        const double left = deadline - nowSeconds();
        if (left <= 0) return false;
        // Rounded up: 0.4 ms left would otherwise become a timeout of 0 and spin.
        const int n = epoll_wait(m_epoll, events, 256, static_cast<int>(left * 1000) + 1);
        for (int i = 0; i < n; ++i) {
            auto it = m_links.find(events[i].data.fd);
            if (it == m_links.end()) continue; // closed by an earlier event
            Link& link = *it->second;
            if (!link.connected && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
                int error = 0;
                socklen_t len = sizeof error;
                // Writability alone doesn't mean success; SO_ERROR holds the outcome of the
                // connect.
                getsockopt(link.fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0) {
                    fail(link);
                    continue;
                }
                link.connected = true;
                // A copy: the handler may replace itself.
                if (auto handler = link.onConnected) handler(link);
                // Sends what was queued during the connect and, with nothing left, ends the watch
                // for EPOLLOUT. Input reported in the same event is not lost, as epoll reports it
                // again next round.
                if (m_links.count(events[i].data.fd)) flush(link);
                continue;
            }
            if (events[i].events & EPOLLOUT) flush(link);
            if (!m_links.count(events[i].data.fd)) continue;
            // Without reading, no recv would find the end, and epoll reports a hangup even when
            // not asked to.
            if (!link.reading && (events[i].events & (EPOLLHUP | EPOLLERR))) {
                fail(link); // reset by the server
                continue;
            }
            if (link.reading && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                // One read per event, so a busy link can't hold up the others; what remains is
                // reported again.
                const ssize_t got = recv(link.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    link.in.append(buffer, static_cast<std::size_t>(got));
                    if (auto handler = link.onData) handler(link);
                } else if (got == 0 || errno != EAGAIN) {
                    fail(link);
                }
            }
        }
    }
    return true;
}
