#include "UploadHold.h"

#include <QThread>

namespace {
void giveBack(UploadBudget& budget, const QString& peer, qint64 bytes)
{
    budget.release(peer, bytes);
    budget.end(peer);
}
} // namespace

std::shared_ptr<UploadHold> UploadHold::take(UploadBudget& budget, const QString& peer)
{
    if (!budget.begin(peer)) return nullptr;
    return std::make_shared<UploadHold>(budget, peer);
}

UploadHold::UploadHold(UploadBudget& budget, QString peer)
    : m_budget(budget), m_peer(std::move(peer))
{
}

UploadHold::~UploadHold()
{
    if (m_released) return;
    if (QThread::currentThread() == m_budget.thread()) {
        giveBack(m_budget, m_peer, m_bytes);
        return;
    }
    // A store thread let go of the last copy (a call dropped unanswered);
    // the counts belong to the server's thread. The budget outlives the
    // store, whose threads end before it goes.
    UploadBudget* budget = &m_budget;
    QMetaObject::invokeMethod(
        budget, [budget, peer = m_peer, bytes = m_bytes] { giveBack(*budget, peer, bytes); },
        Qt::QueuedConnection);
}

UploadBudget::Room UploadHold::charge(qint64 bytes)
{
    const auto room = m_budget.charge(m_peer, bytes);
    if (room == UploadBudget::Room::Taken) m_bytes += bytes;
    return room;
}

void UploadHold::release()
{
    if (std::exchange(m_released, true)) return;
    giveBack(m_budget, m_peer, m_bytes);
}
