/*
 * Keeps a non-blocking loopback listener and at most one accepted link. accept() swaps in a
 * waiting connection, and takeWaiting() drains it until nothing is left or the link ends.
 */
#include "ServerEnd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

ServerEnd::ServerEnd()
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The port stays 0, so bind() picks a free one and getsockname() writes it back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(m_listener, 4) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        __builtin_trap();
    m_port = ntohs(address.sin_port);
}

ServerEnd::~ServerEnd()
{
    dropLink();
    if (m_listener >= 0) close(m_listener);
}

bool ServerEnd::accept()
{
    const int link = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (link < 0) return false;
    // Only after a successful accept, so a call that finds nobody waiting keeps the old link.
    dropLink();
    m_link = link;
    return true;
}

void ServerEnd::dropLink()
{
    if (m_link >= 0) close(m_link);
    m_link = -1;
    // Left set, this would make open() report the next link as closed.
    m_peerClosed = false;
}

QByteArray ServerEnd::takeWaiting()
{
    QByteArray taken;
    char piece[4096];
    while (open()) {
        const ssize_t n = recv(m_link, piece, sizeof piece, 0);
        if (n > 0) {
            taken.append(piece, n);
            continue;
        }
        // 0 is the peer's close; an error other than "nothing yet" ends the
        // link as well.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            m_peerClosed = true;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // Bytes that came before a close are still returned.
    return taken;
}
