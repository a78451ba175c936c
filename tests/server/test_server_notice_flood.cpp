// Mail sent to paging users faster than their pagers answer, against the real
// server program under the open-file limit it sets for itself: pagers that
// take a notice and never close it hold one notice link each at most, all of
// them together no more than the server's cap, the server keeps answering
// new links, and a pager that is listening stays registered and gets its
// notice.

#include "ClientSession.h"
#include "RawClient.h"
#include "ServerConfig.h"
#include "ServerProcess.h"
#include "SqliteTables.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace {

// More pager addresses than the notice links the server opens at a time.
constexpr int FloodedPagers = 80;
constexpr int SenderLinks = 40;
const QString Carol = QStringLiteral("carol@example.org");
const QString CarolsPager = QStringLiteral("127.0.0.3");

QString victim(int i)
{
    return QStringLiteral("victim%1@example.org").arg(i);
}
QString pagerAddressOf(int i)
{
    return QStringLiteral("127.0.0.%1").arg(10 + i);
}

// Every pager at once, on the pager port of all loopback addresses. Carol's
// reads her notice and closes, as a pager does; the others accept and never
// close. Counts the notice links open at a time, in all and per pager.
class FakePagers : public QObject {
public:
    FakePagers()
    {
        m_listener.setMaxPendingConnections(1000);
        m_listener.listen(QHostAddress::AnyIPv4, 0);
        connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* link = m_listener.nextPendingConnection())
                take(link);
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    int mostOpen() const { return m_mostOpen; }
    int mostOpenToOnePager() const { return m_mostOpenToOne; }
    QByteArray carolsNotices() const { return m_carols; }

private:
    void take(QTcpSocket* link)
    {
        const QString pager = link->localAddress().toString();
        if (pager == CarolsPager) {
            connect(link, &QTcpSocket::readyRead, link, [this, link] {
                m_carols += link->readAll();
                link->close();
            });
            connect(link, &QTcpSocket::disconnected, link, &QObject::deleteLater);
            return;
        }
        settleEnded();
        m_live.insert(link, pager);
        m_mostOpen = qMax(m_mostOpen, ++m_open);
        m_mostOpenToOne = qMax(m_mostOpenToOne, ++m_openTo[pager]);
        connect(link, &QTcpSocket::disconnected, link, [this, link] {
            forget(link);
            link->deleteLater();
        });
    }

    // The server ends a notice link before it opens the next, but this side
    // may take the new link before it has handled the old one's end. On
    // loopback that end is already in the old link's queue: links found
    // ended there no longer count when the new one is counted.
    void settleEnded()
    {
        const QList<QTcpSocket*> live = m_live.keys();
        for (QTcpSocket* link : live) {
            if (hasEnded(int(link->socketDescriptor()))) forget(link);
        }
    }
    static bool hasEnded(int fd)
    {
        // Its bytes are of no interest: read them off and see what follows.
        char bytes[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }
    void forget(QTcpSocket* link)
    {
        const auto it = m_live.find(link);
        if (it == m_live.end()) return;
        --m_open;
        --m_openTo[it.value()];
        m_live.erase(it);
    }

    QHash<QTcpSocket*, QString> m_live; // notice links open, to their pager
    int m_open = 0;
    int m_mostOpen = 0;
    QHash<QString, int> m_openTo;
    int m_mostOpenToOne = 0;
    QByteArray m_carols;
    // Last, so that it goes first: its links' ends still count.
    QTcpServer m_listener;
};

// One logged-in link sending one-byte messages to the victims in turn, each
// as soon as the last one is acknowledged, until it is destroyed.
class MailLoop : public QObject {
public:
    MailLoop(quint16 port, int number) : m_next(number)
    {
        m_socket.bind(QHostAddress(QStringLiteral("127.0.0.2")));
        connect(&m_socket, &QTcpSocket::connected, this, [this, number] {
            m_socket.write("L" + wire::toWire(QStringLiteral("sender%1@example.org").arg(number)));
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, &MailLoop::onReadyRead);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    int stored() const { return m_stored; }

private:
    enum class Step { Login, Go, Size, Stored };
    void onReadyRead()
    {
        m_received += m_socket.readAll();
        const auto take = [this](const QByteArray& answer) {
            if (!m_received.startsWith(answer)) return false;
            m_received.remove(0, answer.size());
            return true;
        };
        if (m_step == Step::Login && m_received.contains(wire::NoMessagesMarker)) {
            m_received.clear();
            sendNext();
        } else if (m_step == Step::Go && take("G")) {
            m_step = Step::Size;
            m_socket.write(wire::encodeInt32(1));
        } else if (m_step == Step::Size && take("g")) {
            m_step = Step::Stored;
            m_socket.write("x");
        } else if (m_step == Step::Stored && take(ClientSession::StoredAnswer)) {
            ++m_stored;
            sendNext();
        }
    }
    void sendNext()
    {
        m_step = Step::Go;
        m_socket.write("S" + wire::toWire(victim(m_next++ % FloodedPagers)));
    }

    QTcpSocket m_socket;
    QByteArray m_received;
    Step m_step = Step::Login;
    int m_next;
    int m_stored = 0;
};

} // namespace

class TestServerNoticeFlood : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pagersThatNeverCloseHoldBoundedLinksAndListeningPagersStay()
    {
        FakePagers pagers;
        QVERIFY(pagers.port() != 0);
        ServerProcess server;
        server.setPagerPort(pagers.port());
        // Every victim and carol page already; the store is the server's own.
        {
            SqliteTables store;
            QVERIFY(store.open(server.dataDir()));
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            for (int i = 0; i < FloodedPagers; ++i) {
                QVERIFY(store.addAccount(victim(i), now));
                store.setPager(victim(i), pagerAddressOf(i));
            }
            QVERIFY(store.addAccount(Carol, now));
            store.setPager(Carol, CarolsPager);
        }
        // With few links allowed, the open-file limit the server sets for
        // itself is small enough for unbounded notices to run out of it.
        server.setOpenFileLimit(64, 4096);
        // The senders' accounts are all new, all from one address, and each
        // sends as fast as it is answered.
        server.setExtraArguments({"--max-connections", "64", "--new-accounts-per-address", "1000",
                                  "--sends-per-minute", "1000"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        RawClient dave(server.port(), QStringLiteral("127.0.0.4"));
        QVERIFY(!dave.login(QStringLiteral("dave@example.org")).isEmpty());

        std::vector<std::unique_ptr<MailLoop>> senders;
        for (int i = 0; i < SenderLinks; ++i)
            senders.push_back(std::make_unique<MailLoop>(server.port(), i));
        const auto storedInAll = [&senders] {
            int n = 0;
            for (const auto& s : senders)
                n += s->stored();
            return n;
        };
        // Far more notices than the server could hold open. Each message is
        // a durable commit, so how long 600 take depends on the disk and the
        // build (9 to 13 s here); any rate of more than 64 in the 10 s a
        // notice waits for its pager piled notices up before the cap.
        QTRY_VERIFY2_WITH_TIMEOUT(
            storedInAll() >= 600,
            qPrintable(QString::number(storedInAll()) + "\n" + server.stderrText().right(3000)),
            90000);

        // Meanwhile the server answers a new link, and a message for carol
        // is stored and announced to her.
        RawClient erin(server.port(), QStringLiteral("127.0.0.5"));
        QVERIFY2(!erin.login(QStringLiteral("erin@example.org")).isEmpty(),
                 qPrintable(server.stderrText().right(2000)));
        QCOMPARE(dave.sendMessage(Carol, "hello"), QByteArray(ClientSession::StoredAnswer));
        senders.clear();

        const int cap = ServerConfig().maxNoticesInFlight;
        QVERIFY2(pagers.mostOpen() <= cap, qPrintable(QString::number(pagers.mostOpen())));
        QCOMPARE(pagers.mostOpenToOnePager(), 1);
        // Carol's notice may wait for a notice link to time out.
        QTRY_COMPARE_WITH_TIMEOUT(pagers.carolsNotices(),
                                  QByteArray("^New voice mail from dave@example.org"), 30000);
        RawClient lookup(server.port(), QStringLiteral("127.0.0.4"));
        lookup.send("Pdave@example.org " + wire::toWire(Carol));
        QCOMPARE(lookup.answer(), "P" + CarolsPager.toLatin1());
    }
};

QTEST_GUILESS_MAIN(TestServerNoticeFlood)
#include "test_server_notice_flood.moc"
