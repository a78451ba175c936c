/*
 * Sends a body by repeated calls of pump, from start, from each stored piece that arrives and from
 * the session's events. Each piece is charged to the budget before it is read, and releaseWritten
 * returns the charge as the link's queue drains.
 */
#include "BodyStream.h"

#include "ClientLink.h"
#include "OutputBudget.h"

BodyStream::BodyStream(ClientLink& link, MessageStore& store, OutputBudget& budget,
                       qint64 pieceBytes, QObject* owner, Events events)
    : m_link(link), m_store(store), m_budget(budget), m_pieceBytes(pieceBytes), m_owner(owner),
      m_events(std::move(events))
{
}

void BodyStream::start(const QString& user, qint64 id, qint64 size)
{
    m_user = user;
    m_id = id;
    m_size = size;
    m_streaming = true;
    m_streamed = 0;
    pump();
}

void BodyStream::pump()
{
    if (!m_streaming || m_readingPiece) return;
    if (m_streamed == m_size) {
        if (m_link.bytesToWrite() == 0) {
            m_streaming = false;
            m_events.sent();
        }
        return; // the link's written event comes back once the last byte is out
    }
    // Less than one piece may be queued when the next is read, so the queue stays under two pieces
    // of body.
    if (m_link.bytesToWrite() >= m_pieceBytes) return;
    const qint64 length = qMin(m_pieceBytes, m_size - m_streamed);
    if (!m_budget.charge(length, m_owner, m_events.roomAgain)) {
        // With bytes still queued, the next written event calls pump again.
        if (m_link.bytesToWrite() == 0) m_events.waitsForRoom();
        return;
    }
    m_charged += length;
    m_reading = length;
    m_readingPiece = true;
    m_store.readBody(m_user, m_id, m_streamed, length, m_owner,
                     [this, length](std::optional<QByteArray> piece) {
                         m_readingPiece = false;
                         m_reading = 0;
                         // Cancelled during the read: with m_reading now zero, the unsent piece
                         // counts as written and its charge goes back.
                         if (!m_streaming) return releaseWritten();
                         if (!piece || piece->size() != length) return m_events.messageGone();
                         m_streamed += length;
                         m_link.write(*piece);
                         pump();
                     });
}

void BodyStream::releaseWritten()
{
    const qint64 queued = m_charged - m_reading;
    // With 96 charged, 32 being read and 40 still queued, 64 - 40 = 24 are released. Other answers
    // in the queue can only delay a release.
    const qint64 written = queued - qMin(queued, m_link.bytesToWrite());
    if (written <= 0) return;
    m_charged -= written;
    m_budget.release(written);
}

void BodyStream::releaseAll()
{
    if (m_charged > 0) m_budget.release(std::exchange(m_charged, 0));
    m_reading = 0;
}
