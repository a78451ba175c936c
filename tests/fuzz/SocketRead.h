#pragma once
// When a window's socket has taken in what a fuzz program wrote to it: the
// programs wait for exactly that instead of letting events run a fixed
// number of rounds, which is most of the time an input takes.

class QIODevice;
class QByteArray;
class SocketControl;

namespace fuzz {

// True once neither the system nor Qt holds unread bytes for the element's
// link (or it has none). On loopback the bytes are in the receive queue as
// soon as the peer's write returns.
bool hasReadAll(SocketControl& element);

// Lets events run until the element has read what was written to it, then
// once more for the data event queued behind the read.
void letRead(SocketControl& element);

// What the fuzz program's own end of a link has received. Cheaper than
// readAll(), which sets aside a large buffer even when nothing is there.
QByteArray takeWaiting(QIODevice& device);

} // namespace fuzz
