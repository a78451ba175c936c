/*
 * Plays a server for wire-level tests in two ways. A Qt listener files every accepted socket and
 * its bytes in two lists that grow together and never shrink, so an index keeps naming the same
 * connection after it ends. The waits poll those lists while running events, which is what lets
 * the sockets make progress. The rest uses plain POSIX sockets to build a listener with a full
 * queue, whose descriptor can later be handed to the Qt listener.
 */
#include "FakeServer.h"

#include <QDeadlineTimer>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FakeServer::FakeServer(const QHostAddress& address, quint16 port)
{
    m_server.listen(address, port);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied here.
        while (QTcpSocket* s = m_server.nextPendingConnection()) {
            const int index = static_cast<int>(m_connections.size());
            m_connections.append(s);
            m_received.append(QByteArray());
            connect(s, &QTcpSocket::readyRead, this, [this, s, index] {
                const QByteArray bytes = s->readAll();
                // Stored before the callback, so onData already finds these bytes in received().
                m_received[index] += bytes;
                if (onData) onData(index, bytes);
            });
            if (onConnection) onConnection(index);
        }
    });
}

bool FakeServer::listenOn(qintptr listeningSocket)
{
    // A QTcpServer that is still listening refuses another descriptor, so its own socket has to go
    // first.
    m_server.close();
    return m_server.setSocketDescriptor(listeningSocket);
}

QTcpSocket* FakeServer::connection(int i) const
{
    return i >= 0 && i < m_connections.size() ? m_connections[i].data() : nullptr;
}

QByteArray FakeServer::received(int i) const
{
    return i >= 0 && i < m_received.size() ? m_received[i] : QByteArray();
}

static bool waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition comes before the deadline, so one that already holds succeeds even with ms at
    // 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(10);
    }
    return true;
}

bool FakeServer::waitForConnections(int count, int ms)
{
    return waitUntil([&] { return connectionCount() >= count; }, ms);
}

bool FakeServer::waitForBytes(int count, int c, int ms)
{
    return waitUntil([&] { return received(c).size() >= count; }, ms);
}

bool FakeServer::waitForDisconnect(int c, int ms)
{
    return waitUntil(
        [&] {
            QTcpSocket* s = connection(c);
            // An index with no connection counts as disconnected too, so wait for the connection
            // first.
            return !s || s->state() == QAbstractSocket::UnconnectedState;
        },
        ms);
}

void FakeServer::send(const QByteArray& bytes, int c)
{
    if (QTcpSocket* s = connection(c)) {
        s->write(bytes);
        s->flush();
    }
}

void FakeServer::closeConnection(int c)
{
    if (QTcpSocket* s = connection(c)) s->disconnectFromHost();
}

FullBacklogListener::FullBacklogListener()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (m_listenFd < 0 ||
        ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 0) != 0)
        return;
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Port 0 let the kernel choose; getsockname() has just read back its choice for the connects
    // below.
    m_port = ntohs(addr.sin_port);
    // Fill the queue until a handshake no longer completes.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        m_fillers.append(fd);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLOUT, 0};
        // No event within 300 ms means the handshake is hanging, so the queue is full. Any event,
        // a completed connect included, leads to another filler, and after 16 of them ok() stays
        // false.
        if (::poll(&p, 1, 300) == 0) {
            m_ok = true;
            return;
        }
    }
}

qintptr FullBacklogListener::release()
{
    // The last filler's handshake never completed; closed, it stops retrying
    // and cannot take the place of the connect that is held.
    const qsizetype queued = m_fillers.size() - 1;
    for (int fd : m_fillers)
        ::close(fd);
    m_fillers.clear();
    ::fcntl(m_listenFd, F_SETFL, O_NONBLOCK);
    // With three fillers, two had completed, so two accepts empty the queue. The listener no
    // longer blocks by now, so an accept that finds nothing returns at once.
    for (qsizetype i = 0; i < queued; ++i) {
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd >= 0) ::close(fd);
    }
    const int fd = m_listenFd;
    // The caller owns the descriptor from here on, and the destructor must not close it.
    m_listenFd = -1;
    return fd;
}

FullBacklogListener::~FullBacklogListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listenFd >= 0) ::close(m_listenFd);
}

quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), after which serverPort() gives 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
