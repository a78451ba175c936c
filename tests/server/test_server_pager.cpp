// Pager directory and new-mail notices: "p" records where a user pages from,
// "P" looks a user up, "l" forgets, and a stored message is announced to a
// paging recipient's pager.

#include "ClientSession.h"
#include "EnvironmentProxy.h"
#include "PagerNotifier.h"
#include "RawClient.h"
#include "ServerTestMain.h"
#include "SqliteConnection.h"
#include "SqliteTables.h"
#include "TestServer.h"
#include "wire/Wire.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {
const QString PagerIp = QStringLiteral("127.0.0.3");
} // namespace

class TestServerPager : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<QTcpServer> m_pager; // stands in for carol's pager

    // carol logs in from the pager's address and switches to the pager.
    void carolPages()
    {
        RawClient carol(m_server->port(), PagerIp);
        carol.login("carol@example.org");
        carol.send("p");
        QVERIFY(carol.waitClosed());
    }
    QByteArray lookup(const QByteArray& request)
    {
        RawClient pager(m_server->port());
        pager.send(request);
        return pager.answer();
    }

private Q_SLOTS:
    void init()
    {
        m_pager = std::make_unique<QTcpServer>();
        QVERIFY(m_pager->listen(QHostAddress(PagerIp), 0));
        m_server = std::make_unique<TestServer>();
        m_server->config().pagerPort = m_pager->serverPort();
        m_server->config().noticeTimeoutMs = 2000;
        QVERIFY(m_server->start());
        RawClient alice(m_server->port());
        alice.login("alice@example.org");
    }
    void cleanup()
    {
        m_server.reset();
        m_pager.reset();
    }

    void lookupFollowsPagerSwitchAndPagerOff()
    {
        QCOMPARE(lookup("Palice@example.org carol@example.org"), QByteArray("User is not paging"));
        carolPages();
        QCOMPARE(lookup("Palice@example.org Carol@Example.ORG"), "P" + PagerIp.toLatin1());
        QCOMPARE(lookup("Palice@example.org alice@example.org"), QByteArray("User is not paging"));

        RawClient off(m_server->port(), PagerIp);
        off.send("lcarol@example.org");
        QVERIFY(off.waitClosed());
        QCOMPARE(off.takeReceived(), QByteArray());
        QCOMPARE(lookup("Palice@example.org carol@example.org"), QByteArray("User is not paging"));
    }

    void lookupLeavesTheLinkToThePager()
    {
        RawClient pager(m_server->port());
        pager.send("Palice@example.org nobody@example.org");
        QCOMPARE(pager.answer(), QByteArray("User is not paging"));
        QTest::qWait(200);
        QVERIFY(pager.isConnected()); // the pager closes it itself
    }

    void pagingUserGetsNoticeOfNewMail()
    {
        carolPages();
        QSignalSpy finished(&m_server->server().notifier(), &PagerNotifier::finished);
        RawClient alice(m_server->port());
        alice.login("alice@example.org");
        QCOMPARE(alice.sendMessage("carol@example.org", "hello"),
                 QByteArray(ClientSession::StoredAnswer));

        QTRY_VERIFY(m_pager->hasPendingConnections());
        QTcpSocket* link = m_pager->nextPendingConnection();
        QTRY_COMPARE(link->bytesAvailable(),
                     qint64(sizeof("^New voice mail from alice@example.org") - 1));
        QCOMPARE(link->readAll(), QByteArray("^New voice mail from alice@example.org"));
        // The server leaves the close to the pager.
        QTest::qWait(200);
        QCOMPARE(link->state(), QAbstractSocket::ConnectedState);
        link->close();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), PagerIp);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
    }

    // A sender whose link goes after the last byte, before the store has
    // committed (a lost line, a crash): the message is stored, and carol's
    // pager hears of it as of any other.
    void messageStoredAfterItsSenderLeftIsStillNoticed()
    {
        carolPages();
        SqliteConnection operatorCommand; // holds the store while alice goes
        QVERIFY(operatorCommand.open(m_server->dataDir() + "/" + SqliteTables::FileName));
        {
            RawClient alice(m_server->port());
            alice.login("alice@example.org");
            alice.send("Scarol@example.org");
            QCOMPARE(alice.answer(), QByteArray("G"));
            alice.send(wire::encodeInt32(5));
            QCOMPARE(alice.answer(), QByteArray("g"));
            QVERIFY(operatorCommand.exec("BEGIN IMMEDIATE;"));
            alice.send("hello");
        }
        QTRY_COMPARE(m_server->server().connectionCount(), 0);
        QVERIFY(operatorCommand.exec("COMMIT;"));

        QTRY_COMPARE(m_server->store().messageCount("carol@example.org"), 1);
        QTRY_VERIFY(m_pager->hasPendingConnections());
        QTcpSocket* link = m_pager->nextPendingConnection();
        QTRY_VERIFY(link->bytesAvailable() > 0);
        QTest::qWait(100);
        QCOMPARE(link->readAll(), QByteArray("^New voice mail from alice@example.org"));
    }

    void unreachablePagerDoesNotDisturbTheSend()
    {
        carolPages();
        m_pager->close(); // carol's pager is gone without "l"
        QSignalSpy finished(&m_server->server().notifier(), &PagerNotifier::finished);
        RawClient alice(m_server->port());
        alice.login("alice@example.org");
        QCOMPARE(alice.sendMessage("carol@example.org", "hello"),
                 QByteArray(ClientSession::StoredAnswer));
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(m_server->store().messageCount("carol@example.org"), 1);
        // Nobody listens there any more: whoever holds that address next
        // is neither named in lookups nor sent notices.
        QTRY_COMPARE(lookup("Palice@example.org carol@example.org"),
                     QByteArray("User is not paging"));
    }

    // A proxy named in the server's environment (often set for package
    // downloads) is not one for notices: pagers are reached direct.
    void noticesGoDirectWhateverProxyTheEnvironmentNames()
    {
        // Documentation range: never loopback, which Qt would take direct anyway.
        const QString pager = QStringLiteral("203.0.113.1");
        EnvironmentProxy proxy;
        QVERIFY2(proxy.takesDefaultSockets(pager), "Qt takes no proxy from the environment here");
        PagerNotifier notifier(2425, 5000, 1);
        notifier.notify(pager, QStringLiteral("alice@example.org"), {});
        QVERIFY(!proxy.reached(750));
    }

    void loginForgetsThePager()
    {
        carolPages();
        RawClient carol(m_server->port());
        carol.login("carol@example.org"); // back at her voice mail
        QCOMPARE(lookup("Palice@example.org carol@example.org"), QByteArray("User is not paging"));
    }

    void badLookupsGetARefusalText_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("no space") << QByteArray("Palice@example.org");
        QTest::newRow("no target") << QByteArray("Palice@example.org ");
        QTest::newRow("10 KB") << "Palice@example.org " + QByteArray(10 * 1024, 'c');
    }
    void badLookupsGetARefusalText()
    {
        QFETCH(QByteArray, request);
        carolPages();
        RawClient pager(m_server->port());
        pager.send(request);
        // Whatever is wrong, the pager gets a text to show.
        const QByteArray answer = pager.answer();
        QVERIFY2(!answer.isEmpty() && !answer.startsWith('P'), answer);
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerPager)
#include "test_server_pager.moc"
