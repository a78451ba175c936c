#include "UploadHold.h"

#include "MailServer.h"

#include <QThread>

namespace {
void giveBack(MailServer& server, const QString& peer, qint64 bytes)
{
    server.releaseUpload(peer, bytes);
    server.endUpload(peer);
}
} // namespace

std::shared_ptr<UploadHold> UploadHold::take(MailServer& server, const QString& peer)
{
    if (!server.beginUpload(peer)) return nullptr;
    return std::make_shared<UploadHold>(server, peer);
}

UploadHold::UploadHold(MailServer& server, QString peer) : m_server(server), m_peer(std::move(peer))
{
}

UploadHold::~UploadHold()
{
    if (m_released) return;
    if (QThread::currentThread() == m_server.thread()) {
        giveBack(m_server, m_peer, m_bytes);
        return;
    }
    // A store thread let go of the last copy (a call dropped unanswered);
    // the counts belong to the server's thread. The server outlives its
    // store, whose threads end before it goes.
    MailServer* server = &m_server;
    QMetaObject::invokeMethod(
        server, [server, peer = m_peer, bytes = m_bytes] { giveBack(*server, peer, bytes); },
        Qt::QueuedConnection);
}

MailServer::UploadRoom UploadHold::charge(qint64 bytes)
{
    const auto room = m_server.chargeUpload(m_peer, bytes);
    if (room == MailServer::UploadRoom::Taken) m_bytes += bytes;
    return room;
}

void UploadHold::release()
{
    if (std::exchange(m_released, true)) return;
    giveBack(m_server, m_peer, m_bytes);
}
