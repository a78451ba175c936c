// Desktop notifications of incoming pages and notices, on a real session bus
// (a dbus-daemon of the test's own) with a small notification service of the
// test registered on it.

#include "ClientTestMain.h"
#include "FakeServer.h"
#include "PagerClient.h"
#include "core/SocketControl.h"
#include "pager/FrmPager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {
const QString Bob = QStringLiteral("bob@example.org");
const QString BusName = QStringLiteral("org.freedesktop.Notifications");
} // namespace

// Records what a desktop would show.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities;
    QList<QStringList> shown; // app name, summary, body; one per call
    // What stays on the desktop, by id: a call that names one it shows
    // replaces it.
    QMap<uint, QStringList> onScreen;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int)
    {
        shown.append({appName, summary, body});
        const uint id = onScreen.contains(replacesId) ? replacesId : uint(shown.size());
        onScreen[id] = shown.last();
        return id;
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString& vendor, QString& version, QString& spec)
    {
        vendor = version = spec = QStringLiteral("test");
        return QStringLiteral("test");
    }
};

class TestPagerNotify : public QObject {
    Q_OBJECT
    QProcess m_bus;
    NotificationService m_service;

    QDBusConnection serviceLink() { return QDBusConnection(QStringLiteral("service")); }
    bool offerService(bool on)
    {
        QDBusConnection link = serviceLink();
        if (!on) return link.unregisterService(BusName);
        return link.registerService(BusName);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
        QVERIFY(m_bus.waitForReadyRead(10000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything in the process has used the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        const QDBusConnection link =
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("service"));
        QVERIFY(link.isConnected());
        QVERIFY(serviceLink().registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                             &m_service, QDBusConnection::ExportAllSlots));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }
    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        m_bus.kill();
        m_bus.waitForFinished();
    }
    void init()
    {
        m_service.shown.clear();
        m_service.onScreen.clear();
        QVERIFY(offerService(true));
    }

    // What arrives is shown as it came: escaped for a service that reads
    // markup in the body, untouched for one that does not.
    void pageOrNoticeWhilePagerIsNotActive_data()
    {
        QTest::addColumn<QByteArray>("arrives");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("page, markup service")
            << QByteArray("carol@example.org <b>lunch</b> & more?") << true
            << "Page from carol@example.org"
            << "&lt;b&gt;lunch&lt;/b&gt; &amp; more?";
        QTest::newRow("page, plain service") << QByteArray("carol@example.org <b>lunch</b> & more?")
                                             << false << "Page from carol@example.org"
                                             << "<b>lunch</b> & more?";
        QTest::newRow("notice") << QByteArray("^New voice mail from dave@example.org") << true
                                << "Kestra Pager"
                                << "New voice mail from dave@example.org";
    }
    void pageOrNoticeWhilePagerIsNotActive()
    {
        QFETCH(QByteArray, arrives);
        QFETCH(bool, markup);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        m_service.capabilities = markup ? QStringList{"body", "body-markup"} : QStringList{"body"};
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_VERIFY(other.isActiveWindow());
        QVERIFY(!p.isActiveWindow());

        QVERIFY(sendOne(port, arrives));
        QTRY_COMPARE(m_service.shown.size(), 1);
        QCOMPARE(m_service.shown.at(0), (QStringList{"Kestra", summary, body}));
        // A second one goes out as well.
        QVERIFY(sendOne(port, arrives));
        QTRY_COMPARE(m_service.shown.size(), 2);
    }

    // Pages in a row while the pager is hidden update one notification,
    // which ends up showing the newest, instead of piling up one each.
    void pagesInARowUpdateOneNotification()
    {
        m_service.capabilities = {QStringLiteral("body")};
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        c.openPager().hide();
        for (int i = 1; i <= 5; ++i)
            QVERIFY(sendOne(port, "carol@example.org page " + QByteArray::number(i)));
        QTRY_VERIFY(!m_service.shown.isEmpty() && m_service.shown.last().at(2) == "page 5");
        QCOMPARE(m_service.onScreen.size(), 1);
        QCOMPARE(m_service.onScreen.first(),
                 (QStringList{"Kestra", "Page from carol@example.org", "page 5"}));
    }

    // A user looking at the pager sees the page there.
    void nothingWhilePagerIsActive()
    {
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        p.activateWindow();
        QTRY_VERIFY(p.isActiveWindow());
        QVERIFY(sendOne(port, "carol@example.org hello"));
        QCOMPARE(p.txtIncoming->count(), 2);
        QTest::qWait(300);
        QCOMPARE(m_service.shown.size(), 0);
    }

    // No notification service on the bus: the page is shown in the pager as
    // ever, and nothing else happens, not even a warning.
    void noServiceNoError()
    {
        QVERIFY(offerService(false));
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const quint16 port = freePagerPort();
        PagerClient c(closedLoopbackPort(), port, AddressA, Bob);
        FrmPager& p = c.openPager();
        p.hide();
        QVERIFY(sendOne(port, "carol@example.org hello"));
        QCOMPARE(p.txtIncoming->count(), 2);
        QTest::qWait(300);
        QCOMPARE(m_service.shown.size(), 0);
        // A service that starts later is found at the next page.
        QVERIFY(offerService(true));
        QVERIFY(sendOne(port, "carol@example.org again"));
        QTRY_COMPARE(m_service.shown.size(), 1);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestPagerNotify)
#include "test_pager_notify.moc"
