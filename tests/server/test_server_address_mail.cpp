// An address belongs to whoever reads its mailbox: on a private-link server
// with --confirm-addresses a key logging in as an address no key owns is
// refused and the address is mailed a link (through a real SMTP server on
// loopback); only the POST of that link's button gives the address to the
// key. The mails stay within their limits however many logins ask, and
// --mail-notices tells a confirmed address of new voice mail, once per
// interval, until its one-click unsubscribe. Both store engines.

#include "ConfirmToken.h"
#include "KeyLink.h"
#include "ServerProcess.h"
#include "SmtpSink.h"
#include "StoreFactory.h"
#include "TestServer.h"
#include "mail/MailRecords.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace {

const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");

bool refused(const QByteArray& reply)
{
    return reply.startsWith("REFUSED");
}

QByteArray login(quint16 port, const UserKey& key, const QString& address,
                 const QString& from = QString())
{
    return KeyLink(port, &key, QStringLiteral("127.0.0.1"), from).ask("L" + address.toUtf8());
}

struct Fetched {
    int status = 0;
    QByteArray body;
};

// GET, or POST of the form, to a link as a browser would.
Fetched fetch(const QString& url, const QByteArray& form = {}, bool post = false)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = post ? manager.post(request, form) : manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched f{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return f;
}

QString linkIn(const QByteArray& mail, const char* page)
{
    const QRegularExpression link(QStringLiteral("http://\\S+/%1\\?\\S+").arg(page));
    return link.match(QString::fromLatin1(mail)).captured();
}

QString tokenOf(const QString& link)
{
    return QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("t"));
}

QByteArray headerValue(const QByteArray& message, const QByteArray& name)
{
    for (const QByteArray& line : message.left(message.indexOf("\r\n\r\n")).split('\n')) {
        if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).trimmed();
    }
    return {};
}

qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

class TestServerAddressMail : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<SmtpSink> m_sink;

    // A server of this row's engine with mail through a fresh sink;
    // false (skip) when the engine is not at hand.
    bool makeServer(bool notices = false)
    {
        QFETCH(QString, engine);
        const auto kind = TestServer::engineNamed(engine);
        if (kind == TestServer::Engine::Postgres && !TestDatabase::available()) return false;
        m_sink = std::make_unique<SmtpSink>();
        if (!m_sink->start()) return false;
        m_server = std::make_unique<TestServer>(kind);
        ServerConfig& c = m_server->config();
        c.tls = true;
        c.http = true;
        c.mail.smtpUrl = m_sink->url();
        c.mail.from = QStringLiteral("kestra@example.org");
        c.mail.firstRetryMs = 200;
        c.confirmAddresses = true;
        c.mailNotices = notices;
        return true;
    }
    // The address's mailbox has confirmed the key, as the button's POST does.
    void confirmDirectly(const QString& address, const UserKey& key)
    {
        const auto token = ConfirmToken::issue();
        ConfirmationAsk ask{address,
                            key.fingerprint,
                            QStringLiteral("test"),
                            token.selector,
                            token.secretHash,
                            now(),
                            0,
                            1000,
                            1000};
        QCOMPARE(m_server->store().reserveConfirmation(ask).status,
                 ConfirmationReservation::Status::Reserved);
        QCOMPARE(m_server->store().useConfirmation(token.selector, now()),
                 ConfirmationBook::Confirmed::Yes);
    }
    static void engineRows()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

private Q_SLOTS:
    void cleanup()
    {
        m_server.reset();
        m_sink.reset();
    }

    void theMailboxGivesTheAddressToTheKey_data() { engineRows(); }
    void theMailboxGivesTheAddressToTheKey()
    {
        if (!makeServer()) QSKIP("no PostgreSQL for this run");
        QVERIFY(m_server->start());
        const quint16 port = m_server->port();
        UserKey alice, mallory;

        const QByteArray first = login(port, alice, Alice);
        QCOMPARE(first, QByteArray("REFUSED  Confirm your address: a link was sent to "
                                   "alice@example.org\r\n"));
        QVERIFY(m_sink->waitForMessages(1));
        const QByteArray mail = m_sink->messages().constFirst();
        QCOMPARE(headerValue(mail, "To"), Alice.toLatin1());
        QVERIFY(mail.contains(alice.fingerprint.toLatin1()));
        const QString link = linkIn(mail, "confirm");
        QVERIFY2(!link.isEmpty(), mail.constData());

        // A mail scanner opens the link: the page names the address and the
        // key, and nothing is confirmed by it.
        const Fetched page = fetch(link);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains(Alice.toLatin1()));
        QVERIFY(page.body.contains(alice.fingerprint.toLatin1()));
        QVERIFY(page.body.contains("method=\"post\""));
        QVERIFY(refused(login(port, alice, Alice)));
        QVERIFY(!m_server->store().keyOwner(Alice).key);

        // Only the button's POST gives the address to the key, once.
        const QByteArray form = "t=" + tokenOf(link).toLatin1();
        QCOMPARE(fetch(link.section('?', 0, 0), form, true).status, 200);
        QCOMPARE(m_server->store().keyOwner(Alice).key, alice.fingerprint);
        QVERIFY(!refused(login(port, alice, Alice)));
        QCOMPARE(fetch(link.section('?', 0, 0), form, true).status, 410);
        QCOMPARE(fetch(link).status, 410);

        // Another key is refused as before, and the owned address is not mailed.
        const QByteArray other = login(port, mallory, Alice);
        QVERIFY(other.contains("Address belongs to another key"));
        QTest::qWait(300);
        QCOMPARE(m_sink->messages().size(), 1);
    }

    void forgedAndExpiredLinksAreRefused_data() { engineRows(); }
    void forgedAndExpiredLinksAreRefused()
    {
        if (!makeServer()) QSKIP("no PostgreSQL for this run");
        QVERIFY(m_server->start());
        UserKey alice;
        const auto token = ConfirmToken::issue();
        ConfirmationAsk ask{Alice,
                            alice.fingerprint,
                            QStringLiteral("test"),
                            token.selector,
                            token.secretHash,
                            now() - ConfirmToken::LifetimeSecs - 60,
                            0,
                            10,
                            10};
        QCOMPARE(m_server->store().reserveConfirmation(ask).status,
                 ConfirmationReservation::Status::Reserved);
        const QString base =
            QStringLiteral("http://127.0.0.1:%1/confirm").arg(m_server->server().httpPort());
        QCOMPARE(fetch(base + "?t=" + token.text).status, 410);
        QCOMPARE(fetch(base, "t=" + token.text, true).status, 410);
        QByteArray forged = ConfirmToken::issue().text;
        forged.replace(0, token.selector.size(), token.selector);
        QCOMPARE(fetch(base, "t=" + forged, true).status, 404);
        QVERIFY(!m_server->store().keyOwner(Alice).key);
    }

    // Logins for random addresses from one peer, then from others: no more
    // mail than the per-peer and the overall limits allow, and each refused
    // login is told to wait. An address no mail header could carry is never
    // mailed.
    void aFloodOfLoginsSendsNoMoreMailThanTheLimits_data() { engineRows(); }
    void aFloodOfLoginsSendsNoMoreMailThanTheLimits()
    {
        if (!makeServer()) QSKIP("no PostgreSQL for this run");
        m_server->config().confirmsPerPeerPerHour = 3;
        m_server->config().confirmsPerHour = 5;
        QVERIFY(m_server->start());
        const quint16 port = m_server->port();
        UserKey key;
        int mailedRefusals = 0, waitRefusals = 0;
        for (const char* peer : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            for (int i = 0; i < 8; ++i) {
                const QString address = QStringLiteral("u%1-%2@example.org").arg(peer).arg(i);
                const QByteArray answer = login(port, key, address, QString::fromLatin1(peer));
                QVERIFY(refused(answer));
                if (answer.contains("a link was sent")) ++mailedRefusals;
                if (answer.contains("Too many confirmation mails: wait")) ++waitRefusals;
            }
        }
        QCOMPARE(mailedRefusals, 5);
        QCOMPARE(waitRefusals, 19);
        const QByteArray injected =
            login(port, key, QStringLiteral("carol@example.org,eve@example.org"));
        // A comma is no part of an address: refused before any mail.
        QVERIFY2(injected.contains("Address not accepted by this server"), injected.constData());
        QVERIFY(m_sink->waitForMessages(5));
        QTest::qWait(500);
        QCOMPARE(m_sink->messages().size(), 5);
        for (const QByteArray& mail : m_sink->messages())
            QVERIFY(!mail.contains("eve@"));
    }

    // A relay that takes a mail and hangs holds no link: the confirmation
    // login is answered at once, and the others are served meanwhile.
    void aStallingRelayHoldsNoLink_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
    }
    void aStallingRelayHoldsNoLink()
    {
        QVERIFY(makeServer());
        m_sink->setStalling(true);
        QVERIFY(m_server->start());
        const quint16 port = m_server->port();
        UserKey carol, bob, dave;
        confirmDirectly(Bob, bob);
        QVERIFY(
            login(port, carol, QStringLiteral("carol@example.org")).contains("a link was sent"));
        QTRY_COMPARE(m_sink->stalls(), 1);
        KeyLink link(port, &bob);
        QVERIFY(!refused(link.ask("L" + Bob.toLatin1())));
        QVERIFY(!link.sendMessage(Bob, QByteArray(2000, 'v')).isEmpty());
        QVERIFY(login(port, dave, QStringLiteral("dave@example.org")).contains("a link was sent"));
        m_sink->setStalling(false);
        // Without --mail-notices the pager's word says so.
        QVERIFY(KeyLink(port, &bob)
                    .ask(("P" + Bob + " mail-notices").toUtf8())
                    .contains("sends no new-mail notices"));
    }

    // Servers on one database: a link one of them mailed opens on another,
    // whose next login then owns the address.
    void aLinkMailedByOneServerOpensOnAnother_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("postgresql") << "postgresql";
    }
    void aLinkMailedByOneServerOpensOnAnother()
    {
        if (!makeServer()) QSKIP("no PostgreSQL for this run");
        QVERIFY(m_server->start());
        TestServer other;
        other.config() = m_server->config();
        other.config().dataDir = other.dataDir();
        QVERIFY(other.start());
        UserKey alice;
        QVERIFY(login(m_server->port(), alice, Alice).contains("a link was sent"));
        QVERIFY(m_sink->waitForMessages(1));
        const QString link = linkIn(m_sink->messages().constFirst(), "confirm");
        const QString onOther =
            QStringLiteral("http://127.0.0.1:%1/confirm").arg(other.server().httpPort());
        const QByteArray form = "t=" + tokenOf(link).toLatin1();
        QCOMPARE(fetch(onOther + "?" + form).status, 200);
        QCOMPARE(fetch(onOther, form, true).status, 200);
        QVERIFY(!refused(login(other.port(), alice, Alice)));
        QVERIFY(!refused(login(m_server->port(), alice, Alice)));
    }

    // migrate takes the mail records along: a link mailed before the move
    // still opens, a confirmed address is still owed its notices, and the
    // unsubscribe links mailed before stay valid.
    void migrateCopiesTheMailRecords()
    {
        if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
        TestServer old;
        UserKey alice, carol;
        StoreTables& source = old.store();
        QVERIFY(source.addAccount(Alice, now()));
        const auto confirmed = ConfirmToken::issue();
        const auto pending = ConfirmToken::issue();
        for (const auto& [address, key, token] :
             {std::tuple{Alice, &alice, confirmed},
              std::tuple{QStringLiteral("carol@example.org"), &carol, pending}}) {
            ConfirmationAsk ask{address,
                                key->fingerprint,
                                QStringLiteral("test"),
                                token.selector,
                                token.secretHash,
                                now(),
                                0,
                                100,
                                100};
            QCOMPARE(source.reserveConfirmation(ask).status,
                     ConfirmationReservation::Status::Reserved);
        }
        QCOMPARE(source.useConfirmation(confirmed.selector, now()),
                 ConfirmationBook::Confirmed::Yes);
        const auto key = source.unsubscribeKey(QByteArray(32, 'k'));
        QVERIFY(key);

        TestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QProcess migrate;
        migrate.start(ServerProcess::programPath(),
                      {"migrate", "--data", old.dataDir(), "--database", db.url()});
        QVERIFY2(migrate.waitForFinished(30000), qPrintable(migrate.errorString()));
        QVERIFY2(migrate.exitCode() == 0, migrate.readAllStandardError().constData());
        QVERIFY(migrate.readAllStandardOutput().contains("mail record(s)"));

        ServerConfig pgConfig = old.config();
        pgConfig.databaseUrl = db.url();
        QString error;
        const auto target = StoreFactory::openTables(pgConfig, error);
        QVERIFY2(target, qPrintable(error));
        const auto found = target->findConfirmation(pending.selector);
        QVERIFY(found.record);
        QVERIFY(
            ConfirmToken::matches(*ConfirmToken::parse(pending.text), found.record->secretHash));
        QCOMPARE(found.record->key, carol.fingerprint);
        QCOMPARE(target->unsubscribeKey(QByteArray(32, 'x')), key);
        QVERIFY(target->noteNewMail(Alice, Bob, now(), 900).has_value());
        QCOMPARE(target->keyOwner(Alice).key, alice.fingerprint);
    }

    void noticesOncePerIntervalUntilUnsubscribed_data() { engineRows(); }
    void noticesOncePerIntervalUntilUnsubscribed()
    {
        if (!makeServer(true)) QSKIP("no PostgreSQL for this run");
        m_server->config().noticeIntervalSecs = 4;
        QVERIFY(m_server->start());
        const quint16 port = m_server->port();
        UserKey alice, bob;
        confirmDirectly(Alice, alice);
        confirmDirectly(Bob, bob);
        QVERIFY(!refused(login(port, alice, Alice)));
        const QByteArray body(3000, 'v');
        KeyLink bobsLink(port, &bob);
        QVERIFY(!refused(bobsLink.ask("L" + Bob.toLatin1())));
        auto sendToAlice = [&] { QVERIFY(!bobsLink.sendMessage(Alice, body).isEmpty()); };
        sendToAlice();
        QVERIFY(m_sink->waitForMessages(1));
        const QByteArray notice = m_sink->messages().constFirst();
        QCOMPARE(headerValue(notice, "Subject"), QByteArray("New voice mail from bob@example.org"));
        QCOMPARE(headerValue(notice, "List-Unsubscribe-Post"),
                 QByteArray("List-Unsubscribe=One-Click"));
        const QByteArray unsubscribe = headerValue(notice, "List-Unsubscribe");
        QVERIFY2(unsubscribe.startsWith("<http://") && unsubscribe.endsWith(">"),
                 unsubscribe.constData());
        QVERIFY(!notice.contains(body.left(100)));

        // Two more within the interval: one notice for both, after it.
        sendToAlice();
        sendToAlice();
        QTest::qWait(300);
        QCOMPARE(m_sink->messages().size(), 1);
        QVERIFY(m_sink->waitForMessages(2, 10000));
        QVERIFY(m_sink->messages().at(1).contains("and 1 more"));

        // RFC 8058: the mail reader posts to the link itself.
        const QString link = QString::fromLatin1(unsubscribe.mid(1, unsubscribe.size() - 2));
        QCOMPARE(fetch(link).status, 200); // a GET only asks
        sendToAlice();
        QVERIFY(m_sink->waitForMessages(3, 10000));
        QCOMPARE(fetch(link, "List-Unsubscribe=One-Click", true).status, 200);
        QTest::qWait(4100);
        sendToAlice();
        QTest::qWait(5500);
        QCOMPARE(m_sink->messages().size(), 3);

        // The owner asks again from the pager: the look-up of "mail-notices".
        const QByteArray again =
            KeyLink(port, &alice).ask(("P" + Alice + " mail-notices").toUtf8());
        QVERIFY2(again.contains("notices by e-mail are on"), again.constData());
        sendToAlice();
        QVERIFY(m_sink->waitForMessages(4, 10000));

        // A message held back for the next notice, then seen at a login:
        // nothing is owed any more.
        sendToAlice();
        QVERIFY(!refused(login(port, alice, Alice)));
        QTest::qWait(5500);
        QCOMPARE(m_sink->messages().size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestServerAddressMail)
#include "test_server_address_mail.moc"
