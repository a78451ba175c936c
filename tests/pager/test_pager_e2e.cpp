// Two clients page each other through the real reference server: Alice's
// pager listens on 127.0.0.2, Bob's on 127.0.0.3, both on the same pager
// port; the server answers the lookups and sends the new-mail notice.

#include "ClientTestMain.h"
#include "PagerClient.h"
#include "RawClient.h"
#include "ServerProcess.h"
#include "core/FrmClient.h"
#include "core/SocketControl.h"
#include "pager/FrmPager.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");

QString lastRow(const QListWidget* list, int back = 0)
{
    return list->count() > back ? list->item(list->count() - 1 - back)->text() : QString();
}
} // namespace

class TestPagerEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void twoPagersThroughTheServer()
    {
        const quint16 port = freePagerPort();
        ServerProcess server;
        server.setPagerPort(port);
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        PagerClient a(server.port(), port, AddressA, Alice);
        PagerClient b(server.port(), port, AddressB, Bob);
        QVERIFY(switchToPager(a));
        QVERIFY(switchToPager(b));
        QVERIFY(!a.client().w().isVisible());
        FrmPager& pa = a.w();
        FrmPager& pb = b.w();

        // Alice pages Bob by address.
        pa.txtPageEmail->setText(Bob);
        QTest::keyClicks(pa.txtOutgoing, QStringLiteral("are you there?"));
        QTest::keyClick(pa.txtOutgoing, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pa.status(), QStringLiteral("Message was delivered"), 10000);
        QCOMPARE(lastRow(pb.txtIncoming, 1), QStringLiteral("Message From: alice@example.org "));
        QCOMPARE(lastRow(pb.txtIncoming), QStringLiteral("are you there?"));
        QCOMPARE(pb.Frame3->title(), QStringLiteral("Incoming Messages [1]"));
        QCOMPARE(pb.txtPageEmail->text(), Alice);

        // Bob replies with one Enter.
        QTest::keyClicks(pb.txtOutgoing, QStringLiteral("yes, here"));
        QTest::keyClick(pb.txtOutgoing, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pb.status(), QStringLiteral("Message was delivered"), 10000);
        QCOMPARE(lastRow(pa.txtIncoming), QStringLiteral("yes, here"));
        QCOMPARE(pa.txtPageEmail->text(), Bob);

        // Someone who is not paging: the server's refusal as it came.
        pa.txtPageEmail->setText(QStringLiteral("carol@example.org"));
        QTest::keyClicks(pa.txtOutgoing, QStringLiteral("hello?"));
        QTest::keyClick(pa.txtOutgoing, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pa.status(), QStringLiteral("User is not paging"), 10000);
        QVERIFY(pa.cmdPagerOff->isEnabled());

        // An address longer than the server takes: its refusal, not a hang
        // on "Sending Usernames"; the pager goes on working (below).
        pa.txtPageEmail->setText(QString(2000, QLatin1Char('c')) + QStringLiteral("@example.org"));
        QTest::keyClicks(pa.txtOutgoing, QStringLiteral("hello?"));
        QTest::keyClick(pa.txtOutgoing, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pa.status(),
                                  QStringLiteral("Address not accepted by this server"), 10000);
        QVERIFY(pa.cmdPagerOff->isEnabled());

        // A voice message for Bob while he pages: the server's notice.
        RawClient carol(server.port());
        QVERIFY(!carol.login(QStringLiteral("carol@example.org")).isEmpty());
        QVERIFY(!carol.sendMessage(Bob, QByteArray(2048, '\x80')).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(pb.status(),
                                  QStringLiteral("New voice mail from carol@example.org"), 10000);
        QVERIFY(pb.st.blnBlink);

        // Turn Pager Off ends Alice's program, and the server forgets her pager.
        QTest::mouseClick(pa.cmdPagerOff, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(a.ended(), 1, 10000);
        QTest::keyClicks(pb.txtOutgoing, QStringLiteral("gone?"));
        QTest::keyClick(pb.txtOutgoing, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pb.status(), QStringLiteral("User is not paging"), 10000);

        // VoiceMail Program brings Bob's main window back, logged in anew.
        FrmClient& mainB = b.client().w();
        QSignalSpy relogin(mainB.tcpServer, &SocketControlArray::connected);
        QTest::mouseClick(pb.cmdRetrieveVm, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(mainB.isVisible(), 10000);
        QTRY_VERIFY(!b.windows().frmPager());
        QTRY_COMPARE_WITH_TIMEOUT(relogin.count(), 1, 10000);
        QTRY_COMPARE(mainB.txtLinkstatus->text(),
                     QStringLiteral("Connected to Voicemail Server #1"));
        QCOMPARE(b.ended(), 0);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestPagerEndToEnd)
#include "test_pager_e2e.moc"
