// The socket control against real loopback peers.

#include "ClientTestMain.h"
#include "EnvironmentProxy.h"
#include "FakeServer.h"
#include "KeyLink.h"
#include "core/EventPump.h"
#include "core/SocketControl.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <optional>

// Drives SocketControlArray and its controls, mostly against loopback peers, and checks the bytes,
// states and signals that result. The array raises the signals for all its controls and gives the
// control's index as first argument, so a spy on the array also shows which control spoke. A
// connectTo that returns true has only started: its outcome comes later through the event loop as
// connected or error, which is why the tests wait with the QTRY macros. A call that fails at once
// returns false and leaves its reason in lastCallFailure.
class TestSocketControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sends text, a number and a Latin-1 character over one connection, then lets the peer hang up
    // and checks what is left for the control's owner to do.
    void connectSendAndPeerClose()
    {
        FakeServer server;
        SocketControlArray tcp;
        QSignalSpy connected(&tcp, &SocketControlArray::connected);
        QSignalSpy closed(&tcp, &SocketControlArray::closed);
        QVERIFY(tcp[0].connectTo(QStringLiteral("127.0.0.1"), server.port()));
        QTRY_COMPARE(connected.count(), 1);
        QCOMPARE(connected.at(0).at(0).toInt(), 0);
        QCOMPARE(tcp[0].state(), int(SocketControl::Connected));

        tcp[0].sendData(QStringLiteral("Lalice@example.org"));
        tcp[0].sendData(qint32(2500));
        tcp[0].sendData(QString::fromLatin1("\xe9"));
        // 23 bytes are the 18 of the login text, 4 for the number and 1 for the character. The
        // number goes out low byte first: 2500 is 0x09C4, so C4 09 00 00.
        QVERIFY(server.waitForBytes(23));
        QCOMPARE(server.received(), QByteArray("Lalice@example.org\xC4\x09\x00\x00\xE9", 23));

        server.closeConnection();
        QTRY_COMPARE(closed.count(), 1);
        // The peer's close is reported but does not put the control in the Closed state; that
        // takes the owner's own close().
        QVERIFY(tcp[0].state() != SocketControl::Closed);
        tcp[0].close();
        QCOMPARE(tcp[0].state(), int(SocketControl::Closed));
    }

    // Reads one arrival in pieces of different types; each read takes its bytes off the front of
    // what is waiting.
    void getDataForms()
    {
        FakeServer server;
        SocketControlArray tcp;
        QSignalSpy arrival(&tcp, &SocketControlArray::dataArrival);
        tcp[0].connectTo(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(server.waitForConnections(1));
        // The 17 bytes are 9 of text, 4 of number and 4 of text. The length must be given, because
        // a plain literal would end at the number's first zero byte.
        server.send(QByteArray("LEADFIELD\xC4\x09\x00\x00rest", 17));
        QTRY_COMPARE(arrival.count(), 1);
        QCOMPARE(arrival.at(0).at(1).toInt(), 17);
        QCOMPARE(tcp[0].getData(9), QStringLiteral("LEADFIELD"));
        // 17 waiting less the 9 just read leaves 8; getLong takes 4 of them, and getData without a
        // length takes the rest.
        QCOMPARE(tcp[0].bytesWaiting(), 8);
        QCOMPARE(tcp[0].getLong(), 2500);
        QCOMPARE(tcp[0].getData(), QStringLiteral("rest"));
        QCOMPARE(tcp[0].bytesWaiting(), 0);
        server.send("\x00\x01\x02", 0);
        server.send(QByteArray("\x00\x01\x02", 3));
        QTRY_COMPARE(arrival.count(), 2);
        QCOMPARE(tcp[0].getBytes(), QByteArray("\x00\x01\x02", 3));
    }

    // A handler that lets pending events run sees the next arrival inside
    // itself, as the download and the list walk rely on.
    void arrivalInsideAHandlerThatLetsEventsRun()
    {
        FakeServer server;
        SocketControlArray tcp;
        tcp[0].connectTo(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(server.waitForConnections(1));
        QStringList seen;
        int depth = 0;
        int maxDepth = 0;
        // Expected course: the outer call reads "first" at depth 1, sends "second" and waits; the
        // wait runs the event loop, which calls this handler again at depth 2. Were arrivals held
        // back until the handler returned, the wait would run out.
        connect(&tcp, &SocketControlArray::dataArrival, this, [&](int, qint32) {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            seen << tcp[0].getData();
            // The text is added to the list before this test, so the inner call finds two entries
            // and does not wait in turn.
            if (seen.size() == 1) {
                server.send("second");
                QTRY_VERIFY(seen.size() == 2);
            }
            --depth;
        });
        server.send("first");
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(maxDepth, 2);
    }

    // Two ways for a started connect to fail, each reported through the error signal with its own
    // number: a port where nobody listens, and a peer that does not answer before the control's
    // timeout.
    void failuresCarryClassicNumbers()
    {
        SocketControlArray tcp;
        QSignalSpy error(&tcp, &SocketControlArray::error);

        QVERIFY(tcp[0].connectTo(QStringLiteral("127.0.0.1"), closedLoopbackPort()));
        QTRY_COMPARE(error.count(), 1);
        QCOMPARE(error.at(0).at(1).toInt(), 10061);

        FullBacklogListener silent;
        QVERIFY(silent.ok());
        // The control gives up after 500 ms; the 5000 ms allowed below is only slack for a busy
        // machine. Control 1 is used so that the index in the signal can be told from the first
        // failure's 0.
        tcp[1].setConnectTimeout(500);
        QVERIFY(tcp[1].connectTo(QStringLiteral("127.0.0.1"), silent.port()));
        QTRY_COMPARE_WITH_TIMEOUT(error.count(), 2, 5000);
        QCOMPARE(error.at(1).at(0).toInt(), 1);
        QCOMPARE(error.at(1).at(1).toInt(), 10060);
        QCOMPARE(error.at(1).at(2).toString(), QStringLiteral("Connection timed out"));
    }

    // A name is looked up when connecting: one that resolves connects to
    // its IPv4 address, one that does not ends in the classic error.
    void hostNamesAreLookedUp_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("number");
        QTest::newRow("resolves") << "localhost" << 0;
        // The .invalid ending is reserved and never names a real host.
        QTest::newRow("does not resolve") << "no-such-host.invalid" << 11001;
    }
    void hostNamesAreLookedUp()
    {
        QFETCH(QString, host);
        QFETCH(int, number);
        QTcpServer listener;
        // The listener is on the IPv4 loopback address only, so a connect to the IPv6 one would
        // not reach it.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        SocketControlArray tcp;
        QSignalSpy connected(&tcp, &SocketControlArray::connected);
        QSignalSpy error(&tcp, &SocketControlArray::error);
        QVERIFY(tcp[0].connectTo(host, listener.serverPort()));
        // Waiting on the sum of both counts ends the wait at whichever outcome comes first; the
        // long limit leaves room for a slow resolver.
        QTRY_COMPARE_WITH_TIMEOUT(connected.count() + error.count(), 1, 15000);
        if (number == 0) {
            QCOMPARE(connected.count(), 1);
            QCOMPARE(tcp[0].peerAddress(), QStringLiteral("127.0.0.1"));
        } else {
            QCOMPARE(error.at(0).at(1).toInt(), number);
            QCOMPARE(error.at(0).at(2).toString(),
                     QStringLiteral("Authoritative answer: Host not found"));
        }
    }

    // Cases that the connect call can reject by itself, before any traffic. In the last row the
    // host is good and only the local address is wrong, so the number differs.
    void connectCallFailsAtOnce_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("bindAddress");
        QTest::addColumn<int>("number");
        QTest::newRow("neither name nor address") << "server one"
                                                  << "" << 11001;
        QTest::newRow("garbage host") << "1.2.3"
                                      << "" << 11001;
        QTest::newRow("bind address not on this machine") << "127.0.0.1"
                                                          << "10.255.255.1" << 10049;
    }
    void connectCallFailsAtOnce()
    {
        QFETCH(QString, host);
        QFETCH(QString, bindAddress);
        QFETCH(int, number);
        SocketControlArray tcp;
        if (!bindAddress.isEmpty()) tcp.setLocalAddress(QHostAddress(bindAddress));
        QSignalSpy error(&tcp, &SocketControlArray::error);
        QVERIFY(!tcp[0].connectTo(host, 9));
        QCOMPARE(tcp[0].lastCallFailure().number, number);
        QCOMPARE(tcp[0].state(), int(SocketControl::Closed));
        // Lets the event loop run, so that an error signal queued by the failed call would be
        // counted. A failure told by the return value must not be reported a second time.
        QTest::qWait(50);
        QCOMPARE(error.count(), 0);
    }

    // Control 255 listens and hands the first caller to control 254; the second caller is left
    // unaccepted and must be dropped.
    void listenAcceptAndRefuseUnaccepted()
    {
        SocketControlArray tcp;
        // Port 0 lets the system pick a free port; the real number can be read back only after
        // listen().
        tcp[255].setLocalPort(0);
        QVERIFY(tcp[255].listen());
        const quint16 port = tcp[255].localPort();
        QVERIFY(port != 0);
        bool acceptNext = true;
        QSignalSpy arrival(&tcp, &SocketControlArray::dataArrival);
        // The request has to be accepted inside this handler, on another control, so that 255 can
        // go on listening. Returning without accept() refuses the caller.
        connect(&tcp, &SocketControlArray::connectionRequest, this, [&](int index, qint32 id) {
            QCOMPARE(index, 255);
            if (acceptNext) QVERIFY(tcp[254].accept(id));
        });

        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(peer.waitForConnected(2000));
        peer.write("bob@example.org hello there");
        QTRY_COMPARE(arrival.count(), 1);
        QCOMPARE(arrival.at(0).at(0).toInt(), 254);
        QCOMPARE(tcp[254].getData(), QStringLiteral("bob@example.org hello there"));
        QCOMPARE(tcp[255].state(), int(SocketControl::Listening));

        acceptNext = false;
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, port);
        // This succeeds even for the refused caller, because the system completes the TCP
        // handshake before the program decides. The refusal shows only afterwards, as a lost
        // connection.
        QVERIFY(refused.waitForConnected(2000));
        QTRY_COMPARE(refused.state(), QAbstractSocket::UnconnectedState);
    }

    // Close ends the connection without a close event, and events of the
    // old connection do not leak into the next one.
    void closeRaisesNoEvent()
    {
        FakeServer server;
        SocketControlArray tcp;
        QSignalSpy closed(&tcp, &SocketControlArray::closed);
        QSignalSpy arrival(&tcp, &SocketControlArray::dataArrival);
        tcp[0].connectTo(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(server.waitForConnections(1));
        QTRY_COMPARE(tcp[0].state(), int(SocketControl::Connected));
        server.send("stale");
        server.closeConnection();
        tcp[0].close();
        QVERIFY(server.waitForDisconnect(0));
        // Gives late events of the closed connection time to turn up; without the wait the zero
        // counts would prove little.
        QTest::qWait(100);
        QCOMPARE(closed.count(), 0);
        QCOMPARE(arrival.count(), 0);
    }

    // A proxy that users name in their environment for the web is not one
    // for these links: the server or a pager would be asked for through the
    // proxy's CONNECT, which most proxies refuse for such ports, and the
    // proxy would learn every peer. Links go direct, private ones too.
    void linksGoDirectWhateverProxyTheEnvironmentNames_data()
    {
        QTest::addColumn<bool>("privateLinks");
        QTest::newRow("plain") << false;
        QTest::newRow("private") << true;
    }
    void linksGoDirectWhateverProxyTheEnvironmentNames()
    {
        QFETCH(bool, privateLinks);
        // Documentation range: never loopback, which Qt would take direct anyway.
        const QString peer = QStringLiteral("203.0.113.1");
        EnvironmentProxy proxy;
        // First shows that an ordinary Qt socket would use this proxy. Otherwise the check at the
        // end would pass without having tested anything.
        QVERIFY2(proxy.takesDefaultSockets(peer), "Qt takes no proxy from the environment here");
        SocketControlArray tcp;
        std::optional<UserKey> key;
        if (privateLinks) {
            key.emplace();
            tcp.setPrivateLinks(std::make_shared<const keys::Identity>(key->id), QString());
        }
        // No answer from the peer is needed: the test only watches whether the proxy is contacted
        // within 750 ms of the connect starting.
        QVERIFY(tcp[0].connectTo(peer, 2425));
        QVERIFY(!proxy.reached(750));
    }

    // The address is available without a connection, and one set with setLocalAddress takes the
    // place of the default.
    void localIpIsDottedIPv4()
    {
        SocketControlArray tcp;
        QHostAddress a;
        QVERIFY(a.setAddress(tcp[0].localIP()));
        QCOMPARE(a.protocol(), QAbstractSocket::IPv4Protocol);
        tcp.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(tcp[0].localIP(), QStringLiteral("127.0.0.2"));
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestSocketControl)
#include "test_socketcontrol.moc"
