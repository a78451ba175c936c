/*
 * Speaks the server's protocol byte by byte over a plain socket. Whatever arrives is gathered in
 * one buffer, and answer() hands it out and empties it, so each step of a conversation sees only
 * what came since the last one. login(), sendMessage() and retrieve() chain such steps and give up
 * with an empty result when an expected reply does not come.
 */
#include "RawClient.h"

#include "wire/Wire.h"

#include <QHostAddress>
#include <QTest>

RawClient::RawClient(quint16 port, const QString& bindAddress)
{
    const QHostAddress from(bindAddress);
    // Bound before connecting, so the server sees this address as the source; the port is the
    // system's choice.
    m_socket.bind(from);
    m_socket.connectToHost(from.protocol() == QAbstractSocket::IPv6Protocol
                               ? QHostAddress::LocalHostIPv6
                               : QHostAddress::LocalHost,
                           port);
    // A failed connect shows in the test as isConnected() false.
    (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                          5000);
}

void RawClient::collect()
{
    m_received += m_socket.readAll();
}

void RawClient::send(const QByteArray& bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

void RawClient::sendPieces(const QList<QByteArray>& pieces)
{
    for (const QByteArray& piece : pieces) {
        send(piece);
        QTest::qWait(15);
    }
}

QByteArray RawClient::answer(int minBytes, int timeoutMs)
{
    // A short answer shows in the test's comparison.
    (void)QTest::qWaitFor(
        [&] {
            collect();
            return m_received.size() >= minBytes;
        },
        timeoutMs);
    // Starting at -1 forces at least one 40 ms round; the loop ends when a round brings nothing
    // new.
    qsizetype seen = -1;
    while (seen != m_received.size()) {
        seen = m_received.size();
        QTest::qWait(40);
        collect();
    }
    return takeReceived();
}

QByteArray RawClient::takeReceived()
{
    collect();
    return std::exchange(m_received, {});
}

bool RawClient::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor(
        [&] {
            // Keeps what the server sent before closing available to takeReceived().
            collect();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

QByteArray RawClient::login(const QString& address)
{
    send("L" + wire::toWire(address));
    // Complete once it holds the marker or as many lines as the lead field
    // counts (a refusal: one line).
    const auto complete = [this] {
        collect();
        if (m_received.size() < wire::LeadFieldLength) return false;
        const QByteArray lead = m_received.left(wire::LeadFieldLength).trimmed();
        bool isCount = false;
        const int lines = lead.toInt(&isCount);
        // A lead of 3 waits for three line feeds, a lead of 0 for the marker, and a lead that is
        // no number for one line.
        if (isCount && lines == 0) return m_received.contains(wire::NoMessagesMarker);
        return m_received.count('\n') >= (isCount ? lines : 1);
    };
    if (!QTest::qWaitFor(complete, 5000)) return takeReceived();
    // Asks for no further bytes, only for the quiet spell, so that a trailing part still joins the
    // reply.
    return answer(0);
}

QByteArray RawClient::sendMessage(const QString& recipient, const QByteArray& body)
{
    send("S" + wire::toWire(recipient));
    if (answer() != "G") return {};
    send(wire::encodeInt32(qint32(body.size())));
    if (answer() != "g") return {};
    // The body goes out in blocks of the upload size, the last one possibly shorter; an empty body
    // sends none.
    for (qsizetype at = 0; at < body.size(); at += wire::UploadBlockSize)
        send(body.mid(at, wire::UploadBlockSize));
    return answer();
}

QByteArray RawClient::retrieve(const QByteArray& line)
{
    send("R" + line);
    if (answer().isEmpty()) return {};
    send("G");
    // Waits for all four bytes of the size before decoding it.
    const qint32 size = wire::decodeInt32(answer(4));
    send("g");
    return size > 0 ? answer(size) : QByteArray();
}

QList<QByteArray> listLines(const QByteArray& loginReply)
{
    QList<QByteArray> lines;
    const QByteArray body = loginReply.mid(wire::LeadFieldLength);
    qsizetype start = 0;
    // From "a", CR LF, "b", CR LF, "c" come two lines; the tail without a line feed is left out.
    for (qsizetype lf = body.indexOf('\n'); lf >= 0; lf = body.indexOf('\n', start)) {
        lines.append(body.mid(start, lf + 1 - start));
        start = lf + 1;
    }
    return lines;
}
