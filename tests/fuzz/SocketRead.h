#pragma once
// When a window's socket has taken in what a fuzz program wrote to it: the
// programs wait for exactly that instead of letting events run a fixed
// number of rounds, which is most of the time an input takes. Waiting for
// every byte matters beyond speed: bytes still on their way when an input
// ends would be read as the start of the next one, and an input that
// crashes after others would not crash alone.

#include <QtGlobal>

class QIODevice;
class QByteArray;
class QTcpSocket;
class SocketControl;

namespace fuzz {

// True once the element's end of the link from `writer` has received the
// `sent` bytes written so far, and neither the system nor Qt holds any of
// them unread (or the element has let that link go).
bool hasReadAll(SocketControl& element, const QTcpSocket& writer, quint64 sent);

// Lets events run until that holds, then once more for the data event
// queued behind the read.
void letRead(SocketControl& element, const QTcpSocket& writer, quint64 sent);

// Turns off the delay that holds back a small write while an earlier one
// awaits its acknowledgment (which the receiver may hold back in turn):
// each arrival of an input must reach the window as it is written.
void sendAtOnce(QTcpSocket& writer);

// What the fuzz program's own end of a link has received. Cheaper than
// readAll(), which sets aside a large buffer even when nothing is there.
QByteArray takeWaiting(QIODevice& device);

} // namespace fuzz
