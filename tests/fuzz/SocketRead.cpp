#include "SocketRead.h"

#include "FuzzSupport.h"
#include "core/SocketControl.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace fuzz {

namespace {
// The element owns its link's socket; an older one may linger while it
// finishes writing, and the element may have moved on to another link.
QTcpSocket* endOf(SocketControl& element, const QTcpSocket& writer)
{
    for (QObject* c : element.children()) {
        auto* s = qobject_cast<QTcpSocket*>(c);
        if (s && s->state() == QAbstractSocket::ConnectedState &&
            s->localPort() == writer.peerPort() && s->peerPort() == writer.localPort())
            return s;
    }
    return nullptr;
}

// Everything the link has received since it was made, read or not. On a
// busy machine loopback bytes may reach the receiving side a little after
// the sender's write returns.
bool received(int fd, quint64 sent)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
    return info.tcpi_bytes_received >= sent;
}
} // namespace

bool hasReadAll(SocketControl& element, const QTcpSocket& writer, quint64 sent)
{
    QTcpSocket* s = endOf(element, writer);
    if (!s) return true;
    const int fd = static_cast<int>(s->socketDescriptor());
    int queued = 0;
    if (!received(fd, sent)) return false;
    if (ioctl(fd, FIONREAD, &queued) != 0) return true;
    return queued == 0 && s->bytesAvailable() == 0;
}

void letRead(SocketControl& element, const QTcpSocket& writer, quint64 sent)
{
    pumpUntil([&] { return hasReadAll(element, writer, sent); });
    QCoreApplication::processEvents();
}

void sendAtOnce(QTcpSocket& writer)
{
    writer.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

QByteArray takeWaiting(QIODevice& device)
{
    const qint64 waiting = device.bytesAvailable();
    return waiting > 0 ? device.read(waiting) : QByteArray();
}

} // namespace fuzz
