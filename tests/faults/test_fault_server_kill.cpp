// The real server killed with SIGKILL at a random point while a sender
// uploads one message after another: after the restart every message the
// sender saw acknowledged is listed, and every listed message is whole.
// KESTRA_FAULT_ROUNDS sets the number of kills (a few by default; the long
// run in scripts/fault-long.sh uses 100 or more).

#include "RawClient.h"
#include "ServerProcess.h"
#include "wire/Wire.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {
const QString Sender = QStringLiteral("sender@example.org");

// The body of upload `tag`: its tag first, so a retrieved body names the
// upload it came from, then bytes that depend on tag and position.
QByteArray bodyOf(const QByteArray& tag, int size)
{
    QByteArray out = tag + '|';
    out.reserve(size);
    const auto seed = static_cast<unsigned>(qHash(tag));
    for (int i = static_cast<int>(out.size()); i < size; ++i)
        out.append(static_cast<char>((seed + static_cast<unsigned>(i) * 131u) % 251u));
    return out;
}

QByteArray tagOf(const QByteArray& body)
{
    return body.left(body.indexOf('|'));
}

// Uploads messages one after another without waiting on any timer of its
// own, so a kill can land in any phase: login, request, size, data or the
// store's commit. Stops when the link goes.
class Uploader : public QObject {
public:
    Uploader(quint16 port, QString recipient, int round)
        : m_recipient(std::move(recipient)), m_round(round)
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, this,
                         [this] { m_socket.write("L" + wire::toWire(Sender)); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QSet<QByteArray> acknowledged;
    QHash<QByteArray, QByteArray> attempted; // tag -> body

private:
    enum class Step { Login, Request, Size, Data };

    void next()
    {
        const QByteArray tag = QStringLiteral("r%1-m%2").arg(m_round).arg(m_count++).toLatin1();
        const int size = QRandomGenerator::global()->bounded(1, 400 * 1024);
        m_body = bodyOf(tag, std::max<int>(size, static_cast<int>(tag.size()) + 1));
        attempted.insert(tag, m_body);
        m_step = Step::Request;
        m_socket.write("S" + wire::toWire(m_recipient));
    }

    void onData()
    {
        const QByteArray in = m_socket.readAll();
        switch (m_step) {
        case Step::Login:
            next();
            return;
        case Step::Request:
            if (in != "G") return m_socket.abort();
            m_step = Step::Size;
            m_socket.write(wire::encodeInt32(static_cast<qint32>(m_body.size())));
            return;
        case Step::Size:
            if (in != "g") return m_socket.abort();
            m_step = Step::Data;
            m_socket.write(m_body);
            return;
        case Step::Data:
            if (in != "Message stored") return m_socket.abort();
            acknowledged.insert(tagOf(m_body));
            next();
            return;
        }
    }

    QTcpSocket m_socket;
    QString m_recipient;
    int m_round;
    int m_count = 0;
    Step m_step = Step::Login;
    QByteArray m_body;
};

int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KESTRA_FAULT_ROUNDS", &ok);
    return ok && n > 0 ? n : 4;
}
} // namespace

class TestFaultServerKill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void acknowledgedMessagesSurviveAKill()
    {
        ServerProcess server;
        int acknowledgedTotal = 0;
        for (int round = 0; round < rounds(); ++round) {
            QVERIFY2(server.start(), qPrintable(server.errorString()));
            // A mailbox per round keeps each well under the mailbox limit.
            const QString recipient = QStringLiteral("r%1@example.org").arg(round);
            {
                RawClient owner(server.port());
                QVERIFY(owner.login(recipient).size() > wire::LeadFieldLength);
            }
            Uploader up(server.port(), recipient, round);
            const int killAfterMs = QRandomGenerator::global()->bounded(50, 1500);
            QTest::qWait(killAfterMs);
            server.kill();
            QVERIFY(server.start());

            RawClient owner(server.port());
            const QList<QByteArray> lines = listLines(owner.login(recipient));
            QSet<QByteArray> listed;
            for (const QByteArray& line : lines) {
                const QByteArray body = owner.retrieve(line);
                const QByteArray tag = tagOf(body);
                QVERIFY2(up.attempted.contains(tag), line.constData());
                // Whole: the body sent, and the size the line gives.
                QCOMPARE(body, up.attempted.value(tag));
                QVERIFY2(line.contains(" " + QByteArray::number(body.size()) + " bytes"),
                         line.constData());
                listed.insert(tag);
            }
            for (const QByteArray& tag : std::as_const(up.acknowledged))
                QVERIFY2(listed.contains(tag),
                         qPrintable(QStringLiteral("round %1 (kill after %2 ms): %3 lost")
                                        .arg(round)
                                        .arg(killAfterMs)
                                        .arg(QString::fromLatin1(tag))));
            acknowledgedTotal += static_cast<int>(up.acknowledged.size());
            server.kill();
        }
        qInfo("%d round(s), %d acknowledged message(s) checked", rounds(), acknowledgedTotal);
    }
};

QTEST_GUILESS_MAIN(TestFaultServerKill)
#include "test_fault_server_kill.moc"
