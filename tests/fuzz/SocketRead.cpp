#include "SocketRead.h"

#include "FuzzSupport.h"
#include "core/SocketControl.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <sys/ioctl.h>

namespace fuzz {

namespace {
QTcpSocket* connectedSocket(SocketControl& element)
{
    // The element owns its link's socket, the newest of its children; an
    // older one may linger while it finishes writing.
    const QObjectList& children = element.children();
    for (auto c = children.rbegin(); c != children.rend(); ++c) {
        if (auto* s = qobject_cast<QTcpSocket*>(*c))
            return s->state() == QAbstractSocket::ConnectedState ? s : nullptr;
    }
    return nullptr;
}
} // namespace

bool hasReadAll(SocketControl& element)
{
    QTcpSocket* s = connectedSocket(element);
    if (!s) return true;
    int queued = 0;
    if (ioctl(static_cast<int>(s->socketDescriptor()), FIONREAD, &queued) != 0) return true;
    return queued == 0 && s->bytesAvailable() == 0;
}

void letRead(SocketControl& element)
{
    pumpUntil([&element] { return hasReadAll(element); });
    QCoreApplication::processEvents();
}

QByteArray takeWaiting(QIODevice& device)
{
    const qint64 waiting = device.bytesAvailable();
    return waiting > 0 ? device.read(waiting) : QByteArray();
}

} // namespace fuzz
