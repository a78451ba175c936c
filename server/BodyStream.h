#pragma once
// A message body going out to a peer a piece at a time, as the peer reads
// it: each piece is read from the store only when the link's queue has
// room, and counts against the output budget that all links share until
// the network has taken it, so a peer that reads slowly holds no more than
// a piece or two of memory.

#include "MessageStore.h"

#include <QObject>
#include <QString>
#include <functional>

class ClientLink;
class OutputBudget;

class BodyStream {
public:
    struct Events {
        std::function<void()> sent;        // the last byte is handed to the network
        std::function<void()> messageGone; // the message went while it was sent
        // Nothing is queued and the stream waits for room other links hold:
        // no stall of this peer's.
        std::function<void()> waitsForRoom;
        std::function<void()> roomAgain; // the budget has room again
    };
    // `owner` (the session) is the context of the store's replies and the
    // budget's waiter; the stream lives no longer than it.
    BodyStream(ClientLink& link, MessageStore& store, OutputBudget& budget, qint64 pieceBytes,
               QObject* owner, Events events);
    ~BodyStream() { releaseAll(); }

    void start(const QString& user, qint64 id, qint64 size);
    bool isStreaming() const { return m_streaming; }
    // Sends the next piece when the link's queue has room.
    void pump();
    // The link ended: nothing more goes out.
    void cancel() { m_streaming = false; }
    // Of the body bytes queued, gives back those the network has taken.
    void releaseWritten();
    // Gives back everything still counted.
    void releaseAll();

private:
    ClientLink& m_link;
    MessageStore& m_store;
    OutputBudget& m_budget;
    qint64 m_pieceBytes;
    QObject* m_owner;
    Events m_events;

    QString m_user;
    qint64 m_id = 0;
    qint64 m_size = 0;
    bool m_streaming = false;
    bool m_readingPiece = false;
    qint64 m_streamed = 0; // bytes read from the store and queued
    qint64 m_charged = 0;  // against the shared output budget
    qint64 m_reading = 0;  // of that, the piece being read
};
