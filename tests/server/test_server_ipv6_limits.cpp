// The per-address limits against IPv6 peers: a host holds a whole /64 and
// may come from any address of it, so every limit counts it by its prefix.
// Real links to the server on [::], from addresses of a network the test
// process has to itself (see PrivateNetwork.h).

#include "EpollEventDispatcher.h"
#include "KeyLink.h"
#include "PeerKey.h"
#include "PrivateNetwork.h"
#include "RawClient.h"
#include "SmtpSink.h"
#include "TestServer.h"
#include "wire/Wire.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// Two addresses of one /64, and one of the next /64 (same /48).
const QString OneHost = QStringLiteral("fd00:1::a");
const QString SameHost = QStringLiteral("fd00:1::b");
const QString NextNetwork = QStringLiteral("fd00:1:0:1::a");

QString g_noNetwork; // why the test has no private network, if it has none

QString userAt(const QString& from)
{
    return QStringLiteral("user-%1@example.org").arg(QString(from).replace(':', '-'));
}

// Logs in from `from` (as a user of its own) and starts sending that user
// a message of `size` bytes, of which it sends `sent`; returns the client
// and what the server answered the size with.
std::unique_ptr<RawClient> startUpload(quint16 port, const QString& from, qint32 size, qint32 sent,
                                       QByteArray* sizeAnswer)
{
    auto client = std::make_unique<RawClient>(port, from);
    if (!client->login(userAt(from)).contains(wire::NoMessagesMarker)) return client;
    client->send("S" + wire::toWire(userAt(from)));
    if (client->answer() != "G") return client;
    client->send(wire::encodeInt32(size));
    *sizeAnswer = client->answer();
    if (*sizeAnswer == "g") client->send(QByteArray(sent, 'v'));
    return client;
}

} // namespace

class TestServerIpv6Limits : public QObject {
    Q_OBJECT

    std::unique_ptr<TestServer> m_server;

    void makeServer(int prefixLength)
    {
        m_server = std::make_unique<TestServer>();
        m_server->config().listenAddress = QHostAddress(QStringLiteral("::"));
        m_server->config().ipv6PrefixLength = prefixLength;
    }

private Q_SLOTS:
    void init()
    {
        const bool needsLinks = qstrcmp(QTest::currentTestFunction(), "keyRule") != 0;
        if (needsLinks && !g_noNetwork.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private network: %1").arg(g_noNetwork)));
    }
    void cleanup() { m_server.reset(); }

    // The rule itself, for the peers no real link here can come from: an
    // IPv4 client of a dual-stack listener, and prefixes that end inside a
    // byte.
    void keyRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("prefixLength");
        QTest::addColumn<QString>("key");
        QTest::newRow("IPv4") << "192.0.2.7" << 64 << "192.0.2.7";
        QTest::newRow("IPv4-mapped counts as IPv4") << "::ffff:192.0.2.7" << 64 << "192.0.2.7";
        QTest::newRow("an address of a /64") << "2001:db8:1:2:a:b:c:d" << 64 << "2001:db8:1:2::/64";
        QTest::newRow("another of the same /64") << "2001:db8:1:2::5" << 64 << "2001:db8:1:2::/64";
        QTest::newRow("loopback") << "::1" << 64 << "::/64";
        QTest::newRow("prefix ending inside a byte")
            << "2001:db8:1:3::5" << 63 << "2001:db8:1:2::/63";
        QTest::newRow("every bit") << "2001:db8::5" << 128 << "2001:db8::5/128";
    }
    void keyRule()
    {
        QFETCH(QString, address);
        QFETCH(int, prefixLength);
        QFETCH(QString, key);
        QCOMPARE(peerKey(QHostAddress(address), prefixLength), key);
    }

    // With one link allowed per address, a link from `second` while one from
    // OneHost is open.
    void linksCountByPrefix_data()
    {
        QTest::addColumn<int>("prefixLength");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("refused");
        QTest::newRow("/64, another address of it") << 64 << SameHost << true;
        QTest::newRow("/64, the next /64") << 64 << NextNetwork << false;
        QTest::newRow("/48 holds the next /64") << 48 << NextNetwork << true;
        QTest::newRow("/128, another address") << 128 << SameHost << false;
    }
    void linksCountByPrefix()
    {
        QFETCH(int, prefixLength);
        QFETCH(QString, second);
        QFETCH(bool, refused);
        makeServer(prefixLength);
        m_server->config().maxConnectionsPerAddress = 1;
        QVERIFY(m_server->start());
        RawClient first(m_server->port(), OneHost);
        QVERIFY(first.login(userAt(OneHost)).contains(wire::NoMessagesMarker));
        const QString key = peerKey(QHostAddress(second), prefixLength);
        if (refused)
            QTest::ignoreMessage(QtInfoMsg,
                                 QRegularExpression(QStringLiteral("^%1 \\(%2\\) refused: Too many")
                                                        .arg(QRegularExpression::escape(second),
                                                             QRegularExpression::escape(key))));
        RawClient other(m_server->port(), second);
        const QByteArray reply = other.login(userAt(second));
        QCOMPARE(reply.startsWith("REFUSED  Too many connections from your address"), refused);
        if (!refused) QVERIFY(reply.contains(wire::NoMessagesMarker));
    }

    // One upload at a time per address: a host's second address is refused
    // while its first has an upload under way; another network is not.
    void uploadsCountByPrefix()
    {
        makeServer(64);
        m_server->config().maxUploadsPerAddress = 1;
        QVERIFY(m_server->start());
        QByteArray answer;
        auto busy = startUpload(m_server->port(), OneHost, 1000, 10, &answer);
        QCOMPARE(answer, QByteArray("g"));
        auto second = startUpload(m_server->port(), SameHost, 1000, 10, &answer);
        QCOMPARE(answer, QByteArray("Server busy, try again later"));
        auto other = startUpload(m_server->port(), NextNetwork, 1000, 10, &answer);
        QCOMPARE(answer, QByteArray("g"));
    }

    // Half-finished uploads from a host's addresses share its memory: the
    // second one that would pass the share is dropped.
    void uploadMemoryCountsByPrefix()
    {
        makeServer(64);
        m_server->config().maxMessageBytes = 100'000;
        m_server->config().uploadMemoryPerAddressBytes = 100'000;
        QVERIFY(m_server->start());
        QByteArray answer;
        auto first = startUpload(m_server->port(), OneHost, 100'000, 60'000, &answer);
        QCOMPARE(answer, QByteArray("g"));
        auto second = startUpload(m_server->port(), SameHost, 100'000, 60'000, &answer);
        QCOMPARE(answer, QByteArray("g"));
        QVERIFY(second->waitClosed());
        auto other = startUpload(m_server->port(), NextNetwork, 100'000, 60'000, &answer);
        QCOMPARE(answer, QByteArray("g"));
        // Still served: the rest of its message is stored.
        other->send(QByteArray(40'000, 'v'));
        QCOMPARE(other->answer(), QByteArray("Message stored"));
        QVERIFY(first->isConnected());
    }

    // On a TLS server a link takes its place from its accept: a host's
    // second address is closed at once while its first sits in its
    // handshake; a link from the next /64 is taken (and answers a plain
    // request with the TLS-only refusal).
    void tlsLinksCountByPrefixFromTheAccept()
    {
        makeServer(64);
        m_server->config().tls = true;
        m_server->config().maxConnectionsPerAddress = 1;
        QVERIFY(m_server->start());
        // Links are accepted in the order they came.
        RawClient handshaking(m_server->port(), OneHost);
        QVERIFY(handshaking.isConnected());
        RawClient second(m_server->port(), SameHost);
        second.send("L");
        QVERIFY(second.waitClosed());
        QCOMPARE(second.takeReceived(), QByteArray());
        RawClient other(m_server->port(), NextNetwork);
        other.send("L");
        QVERIFY(other.answer().startsWith("REFUSED  This server takes private (TLS) links only"));
    }

    // Confirmation mails asked from one host count by its prefix too: its
    // second address shares the first one's allowance, the next /64 has
    // its own.
    void confirmationMailsCountAHostByItsPrefix()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        makeServer(64);
        ServerConfig& c = m_server->config();
        c.tls = true;
        c.http = true;
        c.mail.smtpUrl = sink.url();
        c.mail.from = QStringLiteral("kestra@example.org");
        c.confirmAddresses = true;
        c.confirmsPerPeerPerHour = 2;
        QVERIFY(m_server->start());
        UserKey key;
        auto ask = [&](const QString& from, int n) {
            return KeyLink(m_server->port(), &key, QStringLiteral("::1"), from)
                .ask(("L" + userAt(from) + QString::number(n)).toUtf8());
        };
        QVERIFY(ask(OneHost, 1).contains("a link was sent"));
        QVERIFY(ask(SameHost, 2).contains("a link was sent"));
        QVERIFY(ask(SameHost, 3).contains("Too many confirmation mails: wait"));
        QVERIFY(ask(NextNetwork, 4).contains("a link was sent"));
        QVERIFY(sink.waitForMessages(3));
        QTest::qWait(300);
        QCOMPARE(sink.messages().size(), 3);
    }
};

int main(int argc, char** argv)
{
    // Before any thread starts: a namespace is entered by a lone thread.
    g_noNetwork = PrivateNetwork::enter({OneHost, SameHost, NextNetwork});
    installEpollEventDispatcher();
    QCoreApplication app(argc, argv);
    TestServerIpv6Limits test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_server_ipv6_limits.moc"
