// Two pagers with tls=on page each other through the real server with
// --tls: pages and the server's notice come over TLS, and a page that
// claims an address with a key other than the one first seen for it, or
// that comes plain, is shown with a warning and never taken as the sender.

#include "ClientTestMain.h"
#include "FakeServer.h"
#include "KeyLink.h"
#include "PagerClient.h"
#include "ServerProcess.h"
#include "core/PinFile.h"
#include "core/PrivateLinks.h"
#include "pager/FrmPager.h"
#include "pager/PagerLink.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");
const QString Carol = QStringLiteral("carol@example.org");

QString row(const QListWidget* list, int back)
{
    return list->count() > back ? list->item(list->count() - 1 - back)->text() : QString();
}

// Bob's pager with private links on, no server to reach, Carol in the
// address box; parties page it over TLS with keys of their own.
struct TlsPager {
    TlsPager() : port(freePagerPort()), bob(closedLoopbackPort(), port, AddressA, Bob)
    {
        bob.ctx().server.tls = true;
        bob.openPager().txtPageEmail->setText(Carol);
    }
    FrmPager& w() { return bob.w(); }
    // One message on a TLS link presenting `key`; true once the pager closed
    // it (after the new-mail prompt, for a notice).
    bool send(const UserKey& key, const QByteArray& bytes)
    {
        KeyLink link(port, &key, AddressA);
        if (!link.encrypted) return false;
        link.send(bytes);
        return link.waitClosed(15000);
    }

    quint16 port;
    PagerClient bob;
};
} // namespace

class TestPagerTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pagesAndNoticesOverTls()
    {
        const quint16 port = freePagerPort();
        ServerProcess server;
        server.setPagerPort(port);
        server.setExtraArguments({"--tls"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        PagerClient a(server.port(), port, AddressA, Alice);
        PagerClient b(server.port(), port, AddressB, Bob);
        a.ctx().server.tls = true;
        b.ctx().server.tls = true;
        QVERIFY(switchToPager(a));
        QVERIFY(switchToPager(b));
        FrmPager& pa = a.w();
        FrmPager& pb = b.w();

        pa.txtPageEmail->setText(Bob);
        QTest::keyClicks(pa.txtOutgoing, QStringLiteral("private hello"));
        QTest::keyClick(pa.txtOutgoing, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pa.status(), QStringLiteral("Message was delivered"), 10000);
        QCOMPARE(row(pb.txtIncoming, 1), QStringLiteral("Message From: alice@example.org "));
        QCOMPARE(row(pb.txtIncoming, 0), QStringLiteral("private hello"));
        QCOMPARE(pb.txtPageEmail->text(), Alice);

        // The server's notice of new voice mail reaches the TLS pager.
        UserKey carolKey;
        KeyLink carol(server.port(), &carolKey);
        QVERIFY(!carol.ask("L" + Carol.toLatin1()).startsWith("REFUSED"));
        QVERIFY(!carol.sendMessage(Bob, QByteArray(2048, '\x80')).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(pb.status(), "New voice mail from " + Carol, 10000);

        // Another key claiming Alice's address, and a plain page doing so.
        pb.txtPageEmail->setText(Carol);
        UserKey malloryKey;
        KeyLink forged(port, &malloryKey, AddressB);
        QVERIFY(forged.encrypted);
        forged.send(Alice.toLatin1() + " send me your key");
        QVERIFY(forged.waitClosed());
        QCOMPARE(row(pb.txtIncoming, 1),
                 "Message From: alice@example.org " + PagerLink::ChangedKeyMark);
        QVERIFY(sendOne(port, Alice.toLatin1() + " plain words", AddressB));
        QCOMPARE(row(pb.txtIncoming, 1), "Message From: alice@example.org " + PagerLink::PlainMark);
        QCOMPARE(row(pb.txtIncoming, 0), QStringLiteral("plain words"));
        QCOMPARE(pb.txtPageEmail->text(), Carol);
    }

    // Alice's key is pinned by her first page; a later page whose sender is
    // her address with another key, or only looks like her address, is
    // marked and never put into the address box.
    void suspectSendersMarked_data()
    {
        QTest::addColumn<QByteArray>("sender");
        QTest::addColumn<QString>("mark");
        QTest::newRow("her address, another key") << Alice.toLatin1() << PagerLink::ChangedKeyMark;
        QTest::newRow("ends in a no-break space")
            << QByteArray("alice@example.org\xA0") << PagerLink::NotAnAddressMark;
        QTest::newRow("Latin-1 letter")
            << QStringLiteral("al\u00EFce@example.org").toLatin1() << PagerLink::NotAnAddressMark;
    }
    void suspectSendersMarked()
    {
        QFETCH(QByteArray, sender);
        QFETCH(QString, mark);
        TlsPager t;
        UserKey aliceKey;
        UserKey malloryKey;
        QVERIFY(t.send(aliceKey, Alice.toLatin1() + " lunch at one?"));
        t.w().txtPageEmail->setText(Carol);
        QVERIFY(t.send(malloryKey, sender + " lunch moved: call me"));
        QCOMPARE(row(t.w().txtIncoming, 1),
                 "Message From: " + QString::fromLatin1(sender) + ' ' + mark);
        QCOMPARE(t.w().txtPageEmail->text(), Carol);
    }

    // A notice is the server's: unmarked only from the key pinned for the
    // configured server, marked as a plain notice from any other key.
    void noticeTrustedOnlyFromServerKey_data()
    {
        QTest::addColumn<bool>("fromServerKey");
        QTest::addColumn<QString>("mark");
        QTest::newRow("server's key") << true << QString();
        QTest::newRow("another key") << false << PagerLink::PlainMark;
    }
    void noticeTrustedOnlyFromServerKey()
    {
        QFETCH(bool, fromServerKey);
        QFETCH(QString, mark);
        TlsPager t;
        UserKey serverKey;
        UserKey otherKey;
        const ServerSettings& server = t.bob.ctx().server;
        QVERIFY(
            PinFile(t.bob.client().folder().file(PrivateLinks::KnownServersFile))
                .pin(server.address + ':' + QString::number(server.port), serverKey.fingerprint));
        QVERIFY(t.send(fromServerKey ? serverKey : otherKey,
                       "^New voice mail from " + Carol.toLatin1()));
        QCOMPARE(t.w().status(), "New voice mail from " + Carol + mark);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestPagerTls)
#include "test_pager_tls.moc"
