// Sealed voice mail between real clients (tls=on) through the real server
// (--tls) on either store: what the store keeps of a sealed message, the
// recipient's copy byte for byte, a stored byte changed, a recipient's key
// changed, and mail to and from parties that do not seal.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "KeyLink.h"
#include "PgConnection.h"
#include "ServerProcess.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "SqliteTables.h"
#include "TestDatabase.h"
#include "core/CorrespondentPins.h"
#include "core/FrmClient.h"
#include "core/PrivateLinks.h"
#include "protocol/SealedMailTexts.h"
#include "wire/SealingWire.h"
#include "wire/Wire.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Carol = QStringLiteral("carol@example.org");
const QString Dave = QStringLiteral("dave@example.org");

// A recording no other test stores: a wave header and noise.
QByteArray recording(quint32 seed)
{
    QByteArray wave = "RIFF";
    wave.resize(30000);
    QRandomGenerator random(seed);
    for (qsizetype i = 4; i < wave.size(); ++i)
        wave[i] = char(random.bounded(256));
    return wave;
}

struct SealingClient : ClientFixture {
    SealingClient(quint16 port, const QString& address, const QByteArray& msgDat = {})
        : ClientFixture(port, address)
    {
        ctx().server.tls = true;
        if (!msgDat.isEmpty()) folder().writeFile(QStringLiteral("Msg.Dat"), msgDat);
    }
    // The identity of a raw link, as this client's own key.
    void useKey(const UserKey& key)
    {
        for (const auto& [from, to] :
             {std::pair{key.keyPath(), PrivateLinks::KeyFile},
              std::pair{key.certificatePath(), PrivateLinks::CertificateFile}}) {
            QFile f(from);
            f.open(QIODevice::ReadOnly);
            folder().writeFile(to, f.readAll());
        }
    }
};

// The server with its store: the data folder's SQLite file, or a database.
struct Server {
    explicit Server(bool postgres, const QStringList& options = {})
    {
        QStringList arguments{"--tls"};
        arguments << options;
        if (postgres) {
            db = std::make_unique<TestDatabase>();
            process.setDatabase(db->url());
        }
        process.setPagerPort(closedLoopbackPort());
        process.setExtraArguments(arguments);
        started = (!db || db->isValid()) && process.start();
    }
    quint16 port() const { return process.port(); }
    bool logged(const QString& line)
    {
        return QTest::qWaitFor([&] { return process.stderrText().contains(line); }, 10000);
    }
    QString sqliteFile() const
    {
        return QDir(process.dataDir()).filePath(QString::fromLatin1(SqliteTables::FileName));
    }

    // Every byte the store keeps of messages: the SQLite file and its log
    // as they lie on disk, or every body in the database.
    QByteArray storeBytes()
    {
        if (!db) {
            QByteArray bytes;
            for (const QString& path : {sqliteFile(), sqliteFile() + QStringLiteral("-wal")}) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly)) bytes += f.readAll();
            }
            return bytes;
        }
        PgConnection pg;
        if (!pg.open(db->url())) return {};
        const PgResult q = pg.exec("SELECT body FROM messages", {}, true);
        QByteArray bytes;
        for (int row = 0; row < q.rows(); ++row)
            bytes += q.bytes(row, 0);
        return bytes;
    }

    // One bit of every stored body flipped, at `at`.
    bool flipStoredByte(int at)
    {
        if (db) {
            PgConnection pg;
            return pg.open(db->url()) &&
                   pg.run("UPDATE messages SET body = set_byte(body, $1, get_byte(body, $1) # 1)",
                          {at});
        }
        SqliteConnection c;
        if (!c.open(sqliteFile())) return false;
        SqliteStatement read(c, "SELECT id, body FROM messages");
        QList<std::pair<qint64, QByteArray>> bodies;
        while (read.next())
            bodies.append({read.intAt(0), read.blobAt(1)});
        for (auto& [id, body] : bodies) {
            body[at] = char(body[at] ^ 0x01);
            SqliteStatement write(c, "UPDATE messages SET body = ?1 WHERE id = ?2");
            if (!write.bindBlob(1, body).bind(2, id).run()) return false;
        }
        return !bodies.isEmpty();
    }

    std::unique_ptr<TestDatabase> db;
    ServerProcess process;
    bool started = false;
};

// Asks for the message whose inbox row names `sender` and waits until the
// window is given back (after the replay, or after a failure).
bool retrieveFrom(FrmClient& w, const QString& sender)
{
    QTest::mouseClick(w.cmdDisconnect, Qt::LeftButton);
    QTest::mouseClick(w.cmdReconnect, Qt::LeftButton);
    if (!waitLoggedIn(w)) return false;
    const auto rows = w.txtInbox->findItems(sender, Qt::MatchContains);
    if (rows.isEmpty()) return false;
    w.txtInbox->setCurrentItem(rows.first());
    QTest::mouseClick(w.cmdRetrieve, Qt::LeftButton);
    return QTest::qWaitFor([&] { return w.st.intRetrieving == 0 && w.cmdRetrieve->isEnabled(); },
                           10000);
}

// The first listed message as a client without sealing gets it.
QByteArray retrieveRaw(KeyLink& link, const QString& address)
{
    const QByteArray reply = link.ask("L" + wire::toWire(address));
    const qsizetype lf = reply.indexOf('\n', wire::LeadFieldLength);
    if (lf < 0) return {};
    if (!link.ask("R" + reply.mid(wire::LeadFieldLength, lf + 1 - wire::LeadFieldLength))
             .startsWith("Message follows"))
        return {};
    const qint32 size = wire::decodeInt32(link.ask("G"));
    const QByteArray body = link.ask("g");
    return body.size() == size ? body : QByteArray();
}

QByteArray incoming(SealingClient& c)
{
    return c.folder().readFile(ProgramFolder::IncomingFile);
}
} // namespace

// A private-link server of an earlier version: it answers a login with an
// empty list, picks no TLS application protocol, and would close the link
// at a request it does not know. It keeps what it is sent.
class EarlierTlsServer : public QTcpServer {
public:
    EarlierTlsServer() { listen(QHostAddress::LocalHost); }
    QByteArray received;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* link = new QSslSocket(this);
        link->setSocketDescriptor(descriptor);
        link->setLocalCertificate(m_key.id.certificate);
        link->setPrivateKey(m_key.id.key);
        link->setPeerVerifyMode(QSslSocket::QueryPeer);
        connect(link, &QSslSocket::readyRead, this, [this, link] {
            const bool first = received.isEmpty();
            received += link->readAll();
            if (first && received.startsWith('L'))
                QTimer::singleShot(100, link, [link] {
                    link->write(QByteArray::number(0).rightJustified(wire::LeadFieldLength, ' ') +
                                wire::NoMessagesMarker);
                });
        });
        link->startServerEncryption();
    }

private:
    UserKey m_key;
};

class TestEndToEndSealed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sealedMailReadableOnlyByItsRecipient_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("SQLite") << false;
        QTest::newRow("PostgreSQL") << true;
    }
    void sealedMailReadableOnlyByItsRecipient()
    {
        QFETCH(bool, postgres);
        if (postgres && !TestDatabase::available()) QSKIP(TestDatabase::skipReason());
        Server server(postgres);
        QVERIFY2(server.started, qPrintable(server.process.errorString()));
        const QByteArray voice = recording(31);

        SealingClient bob(server.port(), Bob);
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        QVERIFY(server.logged("sealing record of bob@example.org stored"));
        SealingClient alice(server.port(), Alice, voice);
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        sendRecording(alice.w(), Bob);
        QVERIFY(waitSendAcknowledged(alice.w()));
        QVERIFY(server.logged("stored message 1 for bob@example.org"));
        QCOMPARE(alice.w().Status->text(), QString());

        // The store holds the sealed body and not one aligned 32 bytes of
        // the recording, so no run of 64.
        const QByteArray store = server.storeBytes();
        QVERIFY(store.contains(QByteArray(sealing::SealedMagic) + char(sealing::SealedVersion)));
        for (qsizetype at = 0; at + 32 <= voice.size(); at += 32)
            QVERIFY2(!store.contains(voice.mid(at, 32)), qPrintable(QString::number(at)));

        QVERIFY(retrieveFrom(bob.w(), Alice));
        QCOMPARE(incoming(bob), voice);
        QVERIFY(bob.w().cmdPlay->isEnabled());

        // One bit changed in the store: nothing played or kept, the window back.
        QVERIFY(server.flipStoredByte(5000));
        QVERIFY(retrieveFrom(bob.w(), Alice));
        QCOMPARE(bob.w().Status->text(), sealedtexts::NotVerified);
        QVERIFY(!QFile::exists(bob.folder().path() + QStringLiteral("/Incoming.Wav")));
        QVERIFY(!bob.w().cmdPlay->isEnabled());
        QVERIFY(bob.w().cmdRecord->isEnabled());
        QVERIFY(bob.w().txtInbox->isEnabled());
    }

    void changedRecipientKeyStopsTheSend()
    {
        Server server(false);
        QVERIFY2(server.started, qPrintable(server.process.errorString()));
        SealingClient bob(server.port(), Bob);
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        QVERIFY(server.logged("sealing record of bob@example.org stored"));

        // Alice pinned another key for Bob (a page from him, once).
        SealingClient alice(server.port(), Alice, recording(32));
        alice.folder().writeFile(CorrespondentPins::FileName,
                                 "bob@example.org " + QByteArray(64, 'a') + "\n");
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        sendRecording(alice.w(), Bob);
        QTRY_COMPARE_WITH_TIMEOUT(alice.w().Status->text(), sealedtexts::KeyChanged, 10000);
        QVERIFY(alice.w().cmdRecord->isEnabled());
        QVERIFY(alice.w().cmdDisconnect->isEnabled());
        QVERIFY(!server.process.stderrText().contains("stored message"));

        // Accepting the new key as security.md says: the line goes.
        alice.folder().writeFile(CorrespondentPins::FileName, {});
        sendRecording(alice.w(), Bob);
        QVERIFY(waitSendAcknowledged(alice.w()));
        QVERIFY(server.logged("stored message 1 for bob@example.org"));
        QVERIFY(CorrespondentPins(alice.folder().path()).pinned(Bob));
    }

    void earlierServerGetsNoSealingRequest()
    {
        // A client of this version logging in to a server that knows no
        // sealing must not send it a request it would close the link at.
        EarlierTlsServer earlier;
        SealingClient alice(earlier.serverPort(), Alice, recording(36));
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        QTest::qWait(500);
        QVERIFY(earlier.received.startsWith('L'));
        QVERIFY2(!earlier.received.contains(wire::PublishRequest),
                 earlier.received.toPercentEncoding().constData());
        QVERIFY(alice.w().cmdRecord->isEnabled());
    }

    void mailWithoutSealingStillGoes()
    {
        Server server(false);
        QVERIFY2(server.started, qPrintable(server.process.errorString()));
        QCOMPARE(server.process.runCommand({"user", "add", Carol}), 0);
        SealingClient bob(server.port(), Bob);
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        QVERIFY(server.logged("sealing record of bob@example.org stored"));
        UserKey aliceKey;
        SealingClient alice(server.port(), Alice, recording(33));
        alice.useKey(aliceKey);
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        QVERIFY(server.logged("sealing record of alice@example.org stored"));

        // Carol has no record: hers goes unsealed, and Alice is told so.
        sendRecording(alice.w(), Carol);
        QVERIFY(waitSendAcknowledged(alice.w()));
        QCOMPARE(alice.w().Status->text(), sealedtexts::SentUnsealed);
        UserKey carolKey;
        KeyLink carol(server.port(), &carolKey);
        QCOMPARE(retrieveRaw(carol, Carol), recording(33));

        // Dave's client does not seal: Bob gets his message as it was sent.
        UserKey daveKey;
        KeyLink dave(server.port(), &daveKey);
        QVERIFY(dave.ask("L" + wire::toWire(Dave)).size() > wire::LeadFieldLength);
        QCOMPARE(dave.sendMessage(Bob, recording(34)), QByteArray("Message stored"));
        QVERIFY(retrieveFrom(bob.w(), Dave));
        QCOMPARE(incoming(bob), recording(34));
        QCOMPARE(bob.w().Status->text(), QString());

        // Alice seals, so her message stored unsealed is shown as such.
        KeyLink aliceRaw(server.port(), &aliceKey);
        QVERIFY(aliceRaw.ask("L" + wire::toWire(Alice)).size() > wire::LeadFieldLength);
        QCOMPARE(aliceRaw.sendMessage(Bob, recording(35)), QByteArray("Message stored"));
        QVERIFY(retrieveFrom(bob.w(), Alice));
        QCOMPARE(incoming(bob), recording(35));
        QCOMPARE(bob.w().Status->text(), sealedtexts::NotSealed);
    }

    void sealedOnlyRefusesUnsealedMail()
    {
        Server server(false, {"--sealed-only"});
        QVERIFY2(server.started, qPrintable(server.process.errorString()));
        QCOMPARE(server.process.runCommand({"user", "add", Carol}), 0);
        SealingClient bob(server.port(), Bob);
        bob.start();
        QVERIFY(waitLoggedIn(bob.w()));
        QVERIFY(server.logged("sealing record of bob@example.org stored"));

        UserKey daveKey;
        KeyLink dave(server.port(), &daveKey);
        QVERIFY(dave.ask("L" + wire::toWire(Dave)).size() > wire::LeadFieldLength);
        QCOMPARE(dave.ask("S" + wire::toWire(Bob)),
                 QByteArray("U Recipient takes sealed mail only"));
        // A record-less recipient still takes unsealed mail.
        QCOMPARE(dave.sendMessage(Carol, recording(36)), QByteArray("Message stored"));
        // Fetching the record is no licence to send unsealed: closed, unstored.
        QVERIFY(dave.ask(*wire::fetchRequest(Bob)).startsWith("kY"));
        QCOMPARE(dave.sendMessage(Bob, recording(37)), QByteArray());
        QVERIFY(dave.waitClosed());
        QVERIFY(server.logged("unsealed upload to bob@example.org refused"));

        SealingClient alice(server.port(), Alice, recording(38));
        alice.start();
        QVERIFY(waitLoggedIn(alice.w()));
        sendRecording(alice.w(), Bob);
        QVERIFY(waitSendAcknowledged(alice.w()));
        QVERIFY(retrieveFrom(bob.w(), Alice));
        QCOMPARE(incoming(bob), recording(38));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestEndToEndSealed)
#include "test_e2e_sealed.moc"
