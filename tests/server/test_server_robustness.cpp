// Bad input from untrusted peers: each case gets a defined answer or a
// close, nothing is stored half-way, and other clients go on being served.

#include "ClientSession.h"
#include "RawClient.h"
#include "ServerTestMain.h"
#include "TestServer.h"
#include "wire/Wire.h"

#include <QTest>
#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
// Starts `count` non-blocking connects to the port at once.
std::vector<int> connectBurst(quint16 port, int count)
{
    // The caller owns the returned descriptors and has to close them.
    std::vector<int> fds;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port and address go into the structure in network byte order.
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        // Non-blocking, so connect() returns before the handshake is done and one stuck attempt
        // cannot hold up the rest. Its result is not looked at here; establishedWithin() finds out
        // how each attempt ended.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fds.push_back(fd);
    }
    return fds;
}

// How many of the sockets finish their handshake within `waitMs`, well
// inside the kernel's first retry of a dropped handshake (one second).
int establishedWithin(const std::vector<int>& fds, int waitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    std::vector<pollfd> pending;
    for (const int fd : fds)
        pending.push_back({fd, POLLOUT, 0});
    while (std::chrono::steady_clock::now() < end) {
        // Waits in slices of 20 ms so that the deadline is looked at regularly. Once some sockets
        // are writable poll() returns at once, and the loop then spins until all are ready or time
        // is up.
        poll(pending.data(), pending.size(), 20);
        // Counted afresh each round, as poll() rewrites every revents.
        int done = 0;
        for (auto& p : pending)
            done += (p.revents & POLLOUT) ? 1 : 0;
        if (done == int(pending.size())) break;
    }
    int established = 0;
    for (const int fd : fds) {
        // A failed connect also reports its socket as writable, so POLLOUT only says that the
        // attempt is over. The TCP state tells whether the handshake really succeeded.
        tcp_info info{};
        socklen_t len = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
            info.tcpi_state == TCP_ESTABLISHED)
            ++established;
    }
    return established;
}
} // namespace

class TestServerRobustness : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;

    bool startServer() { return m_server->start(); }
    // After each case: the server still serves a whole send for someone else.
    void verifyStillServing()
    {
        // Uses an address of its own, so the counts checked for bob stay untouched. A failed check
        // in here returns from this helper only; the failure is recorded, but the calling test
        // runs on.
        RawClient other(m_server->port());
        QVERIFY(!other.login("other@example.org").isEmpty());
        QCOMPARE(other.sendMessage("other@example.org", "fine"),
                 QByteArray(ClientSession::StoredAnswer));
    }
    // Reads the store directly, without a login that would itself create the mailbox.
    int storedFor(const QString& address) { return m_server->store().messageCount(address); }

    // Logged in as bob, with a send to bob answered "G".
    std::unique_ptr<RawClient> bobAfterSendRequest()
    {
        // The login creates bob's mailbox, without which the recipient would be refused. A null
        // result means the expected answer did not come, so callers check the pointer before using
        // it.
        auto bob = std::make_unique<RawClient>(m_server->port());
        bob->login("bob@example.org");
        bob->send("Sbob@example.org");
        return bob->answer() == "G" ? std::move(bob) : nullptr;
    }
    // ... and its size answered "g".
    std::unique_ptr<RawClient> bobUploading(qint32 size)
    {
        auto bob = bobAfterSendRequest();
        if (!bob) return nullptr;
        bob->send(wire::encodeInt32(size));
        return bob->answer() == "g" ? std::move(bob) : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        // This cap sets the boundary rows below: 100000 bytes are accepted, 100001 refused.
        m_server->config().maxMessageBytes = 100000;
        // Short time-outs keep the tests quick; tests that need a link to stay silent for longer
        // raise them before the start.
        m_server->config().stallTimeoutMs = 400;
        m_server->config().idleTimeoutMs = 600;
    }
    void cleanup() { m_server.reset(); }

    void garbageFirstDataIsClosed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown letter") << QByteArray("Xyz");
        QTest::newRow("send before login") << QByteArray("Sbob@example.org");
        QTest::newRow("retrieve before login") << QByteArray("Rline\r\n");
        QTest::newRow("size request before login") << QByteArray("G");
        QTest::newRow("pager switch before login") << QByteArray("p");
        // The length is given because the data begins with a NUL, at which a plain string
        // conversion would stop and yield nothing.
        QTest::newRow("binary") << QByteArray("\0\xff\x01", 3);
    }
    void garbageFirstDataIsClosed()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(startServer());
        RawClient c(m_server->port());
        c.send(bytes);
        QVERIFY(c.waitClosed());
        // Before a login the server gives no answer at all, it just closes.
        QCOMPARE(c.takeReceived(), QByteArray());
        QCOMPARE(storedFor("bob@example.org"), 0);
        verifyStillServing();
    }

    void unknownRequestAfterLoginIsClosed()
    {
        QVERIFY(startServer());
        RawClient c(m_server->port());
        c.login("bob@example.org");
        c.send("Z");
        QVERIFY(c.waitClosed());
    }

    void refusedSizeIsAnsweredThenClosed_data()
    {
        QTest::addColumn<qint32>("size");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        QTest::newRow("most negative") << std::numeric_limits<qint32>::min();
        QTest::newRow("one over the cap") << 100001;
        QTest::newRow("huge") << std::numeric_limits<qint32>::max();
    }
    void refusedSizeIsAnsweredThenClosed()
    {
        QFETCH(qint32, size);
        QVERIFY(startServer());
        auto bob = bobAfterSendRequest();
        QVERIFY(bob);
        bob->send(wire::encodeInt32(size));
        const QByteArray answer = bob->answer();
        // The refusal must not begin with a letter that stands for a step of the send, or a client
        // could take it for leave to go on.
        QVERIFY2(!answer.isEmpty() && !QByteArray("GgU").contains(answer.front()), answer);
        QVERIFY(bob->waitClosed());
        QCOMPARE(storedFor("bob@example.org"), 0);
        verifyStillServing();
    }

    void largestAcceptedSizeIsStored()
    {
        QVERIFY(startServer());
        // Exactly the cap, the counterpart of the refused size of 100001.
        auto bob = bobUploading(100000);
        QVERIFY(bob);
        bob->send(QByteArray(100000, 'x'));
        QCOMPARE(bob->answer(), QByteArray(ClientSession::StoredAnswer));
        QCOMPARE(storedFor("bob@example.org"), 1);
    }

    void uploadCutShortStoresNothing_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("client closes one byte short") << true;
        QTest::newRow("client falls silent") << false;
    }
    void uploadCutShortStoresNothing()
    {
        QFETCH(bool, hangUp);
        QVERIFY(startServer());
        auto bob = bobUploading(5000);
        QVERIFY(bob);
        // One byte short of the 5000 announced, so the upload is never complete.
        bob->send(QByteArray(4999, 'x'));
        if (hangUp) {
            // Runs the event loop so that the bytes travel before the link is closed.
            QTest::qWait(50);
            bob.reset();
        } else {
            verifyStillServing();                        // while bob's upload hangs
            QVERIFY(bob->waitClosed());                  // by the stall time-out
            QCOMPARE(bob->takeReceived(), QByteArray()); // no acknowledgment
        }
        // The server notices a hang-up only when its events run, hence the retry; the store is
        // looked at after the link is gone.
        QTRY_COMPARE(m_server->server().connectionCount(), 0);
        QCOMPARE(storedFor("bob@example.org"), 0);
        verifyStillServing();
    }

    // Half-finished uploads from one address hold at most its share of the
    // upload memory (a quarter here, one largest message), so they cannot
    // fill the budget that senders elsewhere need.
    void halfFinishedUploadsOfOneAddressLeaveRoomForOthers()
    {
        m_server->config().uploadMemoryBytes = 400000;
        m_server->config().stallTimeoutMs = 10000; // the uploads stay pending meanwhile
        QVERIFY(startServer());
        RawClient(m_server->port()).login("bob@example.org");
        std::vector<std::unique_ptr<RawClient>> hostile;
        for (int i = 0; i < 4; ++i) {
            auto peer = std::make_unique<RawClient>(m_server->port(), "127.0.0.2");
            peer->login("mallory@example.org");
            peer->send("Sbob@example.org");
            QCOMPARE(peer->answer(), QByteArray("G"));
            peer->send(wire::encodeInt32(100000));
            QCOMPARE(peer->answer(), QByteArray("g"));
            peer->send(QByteArray(90000, 'm')); // and never the rest
            if (i == 0) QTest::qWait(200);      // the first is wholly in
            hostile.push_back(std::move(peer));
        }
        for (int i = 1; i < 4; ++i)
            QVERIFY(hostile[i]->waitClosed()); // beyond the share: dropped
        QVERIFY(hostile[0]->isConnected());    // within it: still being taken

        RawClient alice(m_server->port());
        alice.login("alice@example.org");
        QCOMPARE(alice.sendMessage("bob@example.org", QByteArray(100000, 'a')),
                 QByteArray(ClientSession::StoredAnswer));
        QCOMPARE(storedFor("bob@example.org"), 1);
    }

    void moreBytesThanAnnouncedStoresTheAnnouncedOnes()
    {
        QVERIFY(startServer());
        auto bob = bobUploading(10);
        QVERIFY(bob);
        bob->send("0123456789#####");
        QCOMPARE(bob->answer(), QByteArray(ClientSession::StoredAnswer));
        QVERIFY(bob->waitClosed()); // the surplus is no request
        const auto list = m_server->store().messages("bob@example.org", 10);
        QCOMPARE(list.size(), 1);
        QCOMPARE(*m_server->store().readBody("bob@example.org", list[0].id, 0, list[0].size),
                 QByteArray("0123456789"));
    }

    void clientThatNeverReadsIsDropped()
    {
        m_server->config().idleTimeoutMs = 60000; // the idle time-out does not come to the rescue
        m_server->config().stallTimeoutMs = 1000;
        QVERIFY(startServer());
        auto bob = bobUploading(100000);
        QVERIFY(bob);
        bob->send(QByteArray(100000, 'x'));
        QCOMPARE(bob->answer(), QByteArray(ClientSession::StoredAnswer));
        // Closes the uploading link, as the test later waits for the connection count to reach
        // zero.
        bob.reset();
        // The temporary client closes at the end of this statement, so it does not stay in the
        // count either.
        const QByteArray line = listLines(RawClient(m_server->port()).login("bob@example.org"))[0];

        QTcpSocket greedy; // asks for the message again and again, reads nothing
        // With a full 1024-byte buffer Qt stops reading from the socket, so the network buffers
        // fill up and the server's writes no longer get through.
        greedy.setReadBufferSize(1024);
        greedy.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(greedy.waitForConnected());
        greedy.write("Lbob@example.org");
        // Lets the server handle the login first, so that the next write arrives as separate
        // requests.
        QTest::qWait(200);
        // Each "g" asks for the whole 100000-byte body, so the server is asked for 50 million
        // bytes that nobody reads.
        greedy.write("R" + line + "G" + QByteArray(500, 'g'));
        // The greedy socket is still open on this side, so zero connections can only mean that the
        // server dropped it. The retry outlasts the one-second stall time-out.
        QTRY_COMPARE(m_server->server().connectionCount(), 0);
        verifyStillServing();
    }

    void silentLinksTimeOut_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("never sends anything") << false;
        QTest::newRow("silent after login") << true;
    }
    void silentLinksTimeOut()
    {
        QFETCH(bool, loggedIn);
        QVERIFY(startServer());
        RawClient c(m_server->port());
        if (loggedIn) c.login("bob@example.org");
        QVERIFY(c.waitClosed());
        // Compared once, without a retry: when the client sees the close, the server must have
        // stopped counting the link.
        QCOMPARE(m_server->server().connectionCount(), 0);
    }

    void connectionsBeyondTheLimitAreClosedAtOnce()
    {
        m_server->config().maxConnections = 300;
        m_server->config().maxConnectionsPerAddress = 300; // all come from one address
        // The crowd sends nothing, and with the 400 ms from init() silent links could be dropped
        // while later waves are still connecting, which would spoil the counts.
        m_server->config().stallTimeoutMs = 60000;
        QVERIFY(startServer());
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        // A socket is settled once it is connected or closed again; anything else is still on its
        // way.
        const auto settled = [&] {
            return std::all_of(crowd.begin(), crowd.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::ConnectedState ||
                       s->state() == QAbstractSocket::UnconnectedState;
            });
        };
        // In waves, as the listen backlog holds only a few dozen at a time.
        for (int wave = 0; wave < 16; ++wave) {
            // 16 waves of 25 make 400 attempts against a limit of 300, so 100 must end up closed.
            for (int i = 0; i < 25; ++i) {
                crowd.push_back(std::make_unique<QTcpSocket>());
                crowd.back()->connectToHost(QHostAddress::LocalHost, m_server->port());
            }
            // The waiting also runs the server's events, which empties the backlog before the next
            // wave.
            QTRY_VERIFY(settled());
        }
        const auto closed = [&] {
            return std::count_if(crowd.begin(), crowd.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_COMPARE(closed(), 100);
        // Checks the other side of the sum: the surplus was turned away without costing any
        // admitted link its place.
        QCOMPARE(m_server->server().connectionCount(), 300);
        // Destroying the sockets closes them, which must free all 300 places.
        crowd.clear();
        QTRY_COMPARE(m_server->server().connectionCount(), 0);
        verifyStillServing();
    }

    void aBurstOfConnectionsIsTakenInWhileTheServerIsBusy()
    {
        m_server->config().maxConnections = 300;
        m_server->config().maxConnectionsPerAddress = 300; // all come from one address
        m_server->config().stallTimeoutMs = 60000;
        QVERIFY(startServer());
        // No events run meanwhile, so the server accepts none of them: each
        // handshake needs room in the listen queue, or it is dropped and only
        // retried a second later.
        const std::vector<int> burst = connectBurst(m_server->port(), 300);
        // This wait uses poll() and runs no Qt events, so the handshakes are completed by the
        // kernel's queue alone.
        QCOMPARE(establishedWithin(burst, 500), 300);
        // Now events run again, and the server must take in all 300 queued links.
        QTRY_COMPARE(m_server->server().connectionCount(), 300);
        // These are plain descriptors that no object owns, so they are closed by hand.
        for (const int fd : burst)
            ::close(fd);
        QTRY_COMPARE(m_server->server().connectionCount(), 0);
        verifyStillServing();
    }

    void oddAddressesGetARefusalLine_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("10 KB") << QByteArray(10 * 1024, 'a');
        QTest::newRow("255 characters") << QByteArray(255, 'a');
        QTest::newRow("control character") << QByteArray("bob\x01@example.org");
        // If the server echoed this address unchanged, the part after the break would look like a
        // list entry of its own; the test therefore expects exactly one line.
        QTest::newRow("line break") << QByteArray("bob@example.org\r\nFrom x [#1]");
        QTest::newRow("inner blank") << QByteArray("bob smith@example.org");
        QTest::newRow("empty") << QByteArray();
    }
    void oddAddressesGetARefusalLine()
    {
        QFETCH(QByteArray, address);
        QVERIFY(startServer());
        RawClient c(m_server->port());
        c.send("L" + address);
        const QByteArray reply = c.answer(wire::LeadFieldLength + 1);
        // Shows at most 80 bytes of the reply on failure, as it might repeat a 10 KB address.
        QVERIFY2(reply.startsWith("REFUSED") && reply.endsWith("\r\n"), reply.left(80));
        QCOMPARE(listLines(reply).size(), 1);
        // A refused login must not leave an account behind.
        QVERIFY(m_server->store().accounts().isEmpty());
        c.send("Sbob@example.org"); // a refused link takes no request
        QVERIFY(c.waitClosed());
        verifyStillServing();
    }

    // Addresses are ASCII: a Latin-1 letter could make one pass for another.
    void latin1AddressIsRefused()
    {
        QVERIFY(startServer());
        RawClient c(m_server->port());
        QCOMPARE(c.login(QStringLiteral("J\u00d6RG@example.org")),
                 QByteArray("REFUSED  Address not accepted by this server\r\n"));
        QVERIFY(m_server->store().accounts().isEmpty());
    }

    void overlongRecipientIsRefusedAndTheLinkServesOn()
    {
        QVERIFY(startServer());
        RawClient c(m_server->port());
        c.login("bob@example.org");
        // The oversized recipient must be consumed as one request. If its tail were read as
        // further requests, the send that follows would not end in the stored answer.
        c.send("S" + QByteArray(10 * 1024, 'b'));
        QVERIFY(c.answer().startsWith('U'));
        QCOMPARE(c.sendMessage("bob@example.org", "x"), QByteArray(ClientSession::StoredAnswer));
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerRobustness)
#include "test_server_robustness.moc"
