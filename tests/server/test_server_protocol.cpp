// The voice-mail conversation as a client speaks it: login, send, retrieve,
// with requests whole, cut into pieces and joined.

#include "ClientSession.h"
#include "RawClient.h"
#include "ServerTestMain.h"
#include "TestServer.h"
#include "wire/Wire.h"

#include <QTest>

namespace {

// Builds a body whose byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, with i = 36 giving 255
// and i = 37 wrapping to 6. As 7 is odd, all 256 values occur before the pattern repeats, so NUL
// and high bytes are covered, and a lost or doubled byte shifts the rest and fails the comparison.
QByteArray voice(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xFF);
    return bytes;
}

// Every request of a conversation, cut into `pieces` arrivals (0: one byte each).
QList<QByteArray> cut(const QByteArray& bytes, int pieces)
{
    // Rounds the piece size up, so there are at most `pieces` arrivals and sometimes fewer: 16
    // bytes in fifths give (16 + 4) / 5 = 4 bytes each, which makes four arrivals, while 3000
    // bytes give five of 600.
    const qsizetype step =
        pieces == 0 ? 1 : qMax<qsizetype>(1, (bytes.size() + pieces - 1) / pieces);
    QList<QByteArray> out;
    // mid() stops at the end of the data, so the last piece may be short; empty input gives no
    // pieces.
    for (qsizetype at = 0; at < bytes.size(); at += step)
        out.append(bytes.mid(at, step));
    return out;
}

} // namespace

class TestServerProtocol : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;

private Q_SLOTS:
    // Runs before each data row too, so mailboxes start empty and message numbers start over; the
    // tests rely on both.
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start());
    }
    void cleanup() { m_server.reset(); }

    void firstLoginGetsLeadFieldAndNoMessagesMarker()
    {
        RawClient c(m_server->port());
        const QByteArray reply = c.login("alice@example.org");
        // The exact length shows that nothing follows the marker.
        QCOMPARE(reply.size(), wire::LeadFieldLength + wire::NoMessagesMarkerLength);
        QCOMPARE(reply.mid(wire::LeadFieldLength), QByteArray(wire::NoMessagesMarker));
        QVERIFY(c.isConnected());
    }

    void sendThenRetrieve_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("typedRecipient");
        QTest::newRow("one byte") << 1 << "bob@example.org";
        QTest::newRow("two whole blocks") << 2048 << "bob@example.org";
        // 2500 is two blocks of 1024 and a rest of 452 bytes.
        QTest::newRow("blocks and rest, blanks and capitals typed") << 2500 << "  Bob@Example.ORG ";
        QTest::newRow("a 15 s recording") << 330000 << "bob@example.org";
    }
    void sendThenRetrieve()
    {
        QFETCH(int, size);
        QFETCH(QString, typedRecipient);
        {
            RawClient bob(m_server->port());
            // Without this login the recipient would be unknown and the send would be answered
            // "U".
            bob.login("bob@example.org"); // creates the mailbox
        }
        RawClient alice(m_server->port());
        alice.login("Alice@Example.org");
        const QByteArray body = voice(size);
        const QByteArray ack = alice.sendMessage(typedRecipient, body);
        QVERIFY(!ack.isEmpty());
        // "G", "g" and "U" already have meanings earlier in a send, so an acknowledgment starting
        // with one of them could be mistaken for another step.
        QVERIFY(!QByteArray("GgU").contains(ack.front()));

        RawClient bob(m_server->port());
        const QByteArray reply = bob.login("bob@example.org");
        // The message count stands right-aligned in the lead field, padded with blanks to nine
        // characters.
        QCOMPARE(reply.left(wire::LeadFieldLength), QByteArray("        1"));
        const auto lines = listLines(reply);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("alice@example.org") &&
                     lines[0].contains(QByteArray::number(size) + " bytes"),
                 lines[0]);
        QCOMPARE(bob.retrieve(lines[0]), body);
        // The line stays valid: asking again gives the same message.
        QCOMPARE(bob.retrieve(lines[0]), body);
    }

    void requestsInPieces_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::newRow("halves") << 2;
        QTest::newRow("fifths") << 5;
        QTest::newRow("byte by byte") << 0;
    }
    void requestsInPieces()
    {
        QFETCH(int, pieces);
        RawClient bob(m_server->port());
        bob.sendPieces(cut("Lbob@example.org", pieces));
        QCOMPARE(bob.answer(wire::LeadFieldLength + 1).mid(wire::LeadFieldLength),
                 QByteArray(wire::NoMessagesMarker));

        // One byte per arrival would mean 3000 writes for the larger body; 40 bytes test the same
        // thing.
        const QByteArray body = voice(pieces == 0 ? 40 : 3000);
        bob.sendPieces(cut("Sbob@example.org", pieces));
        // Each answer is awaited before the next part is sent, so the pieces of one request are
        // not mixed with those of another.
        QCOMPARE(bob.answer(), QByteArray("G"));
        bob.sendPieces(cut(wire::encodeInt32(qint32(body.size())), pieces));
        QCOMPARE(bob.answer(), QByteArray("g"));
        bob.sendPieces(cut(body, pieces));
        QCOMPARE(bob.answer(), QByteArray(ClientSession::StoredAnswer));

        RawClient again(m_server->port());
        const auto lines = listLines(again.login("bob@example.org"));
        QCOMPARE(lines.size(), 1);
        // Written by hand instead of through retrieve(), so that the request line itself can be
        // cut up.
        again.sendPieces(cut("R" + lines[0], pieces));
        QCOMPARE(again.answer(), QByteArray(ClientSession::FoundAnswer));
        again.send("G");
        QCOMPARE(wire::decodeInt32(again.answer(4)), body.size());
        again.send("g");
        QCOMPARE(again.answer(body.size()), body);
    }

    void joinedRetrieveRequestsAreAnsweredInOrder()
    {
        const QByteArray body = voice(1500);
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        QCOMPARE(bob.sendMessage("bob@example.org", body), QByteArray(ClientSession::StoredAnswer));
        RawClient again(m_server->port());
        const auto lines = listLines(again.login("bob@example.org"));
        // All three retrieve requests leave in one write, so the server must take them apart
        // itself and keep those it has not yet answered.
        again.send("R" + lines[0] + "Gg");
        const QByteArray found(ClientSession::FoundAnswer);
        // The answers follow each other with nothing between them: found answer, four size bytes,
        // then 1500 body bytes.
        QCOMPARE(again.answer(int(found.size()) + 4 + body.size()),
                 found + wire::encodeInt32(body.size()) + body);
    }

    void listIsNewestFirstAndHoldsAtMost256Lines()
    {
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QList<qint64> ids;
        for (int i = 0; i < wire::MaxMessageLines + 4; ++i)
            ids.append(m_server->store()
                           .storeMessage("bob@example.org", "alice@example.org",
                                         QByteArray::number(i), now)
                           ->id);
        RawClient again(m_server->port());
        const QByteArray reply = again.login("bob@example.org");
        QCOMPARE(reply.left(wire::LeadFieldLength), QByteArray("      256"));
        const auto lines = listLines(reply);
        QCOMPARE(lines.size(), wire::MaxMessageLines);
        QCOMPARE(again.retrieve(lines.first()), QByteArray::number(wire::MaxMessageLines + 3));
        QCOMPARE(again.retrieve(lines.last()), QByteArray::number(4));
    }

    void sendToUnknownRecipientGetsU_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::newRow("never logged in") << "nobody@example.org";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("two words") << "bob@example.org bob";
    }
    void sendToUnknownRecipientGetsU()
    {
        // Only alice has a mailbox on this fresh server, so none of the rows can name a known
        // recipient.
        QFETCH(QString, recipient);
        RawClient alice(m_server->port());
        alice.login("alice@example.org");
        alice.send("S" + wire::toWire(recipient));
        QVERIFY(alice.answer().startsWith('U'));
        // The link stays usable for the next send.
        QCOMPARE(alice.sendMessage("alice@example.org", "x"),
                 QByteArray(ClientSession::StoredAnswer));
    }

    void unknownOrStaleLineGetsNegativeSize_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("not a list line") << QByteArray("hello\r\n");
        QTest::newRow("no such number") << QByteArray("From x  [#999999]\r\n");
        // Number 1 does exist, as carol's message, so this row fails on ownership and not on a
        // missing number.
        QTest::newRow("another user's message") << QByteArray("From x  [#1]\r\n");
        QTest::newRow("the no-messages row") << QByteArray("< You Have No Messages >\r\n");
        QTest::newRow("10 KB line") << QByteArray(10 * 1024, 'r') + "[#1]\r\n";
    }
    void unknownOrStaleLineGetsNegativeSize()
    {
        QFETCH(QByteArray, line);
        RawClient carol(m_server->port());
        carol.login("carol@example.org");
        QVERIFY(carol.sendMessage("carol@example.org", "for carol") ==
                ClientSession::StoredAnswer); // message #1 is carol's
        RawClient bob(m_server->port());
        bob.login("bob@example.org");
        bob.send("R" + line);
        QCOMPARE(bob.answer(), QByteArray(ClientSession::NotFoundAnswer));
        // Asking for the size is still allowed after a failed retrieve and gets the negative size,
        // which tells the client that no data will come.
        bob.send("G");
        QCOMPARE(bob.answer(4), wire::encodeInt32(ClientSession::NoMessageSize));
        // The link goes on serving; only data asked for without a message closes it.
        QCOMPARE(bob.sendMessage("bob@example.org", "x"), QByteArray(ClientSession::StoredAnswer));
        bob.send("g");
        QVERIFY(bob.waitClosed());
        // The link closes without sending a single byte of body or error text.
        QCOMPARE(bob.takeReceived(), QByteArray());
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerProtocol)
#include "test_server_protocol.moc"
