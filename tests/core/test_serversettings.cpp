// server.ini's tls key: private links only when it says so, and a
// hand-written yes does not silently leave the links plain.

#include "core/ServerSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestServerSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsTls_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("tls");
        QTest::newRow("absent") << QByteArray() << false;
        QTest::newRow("on") << QByteArray("tls=on") << true;
        QTest::newRow("off") << QByteArray("tls=off") << false;
        QTest::newRow("upper case") << QByteArray("tls=ON") << true;
        QTest::newRow("yes") << QByteArray("tls=yes") << true;
        QTest::newRow("true") << QByteArray("tls=true") << true;
        QTest::newRow("nonsense") << QByteArray("tls=maybe") << false;
    }
    void readsTls()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, tls);
        QTemporaryDir dir;
        QFile ini(dir.filePath("server.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("address=10.0.0.5\n" + line + "\n");
        ini.close();
        const ServerSettings s = ServerSettings::load(ini.fileName());
        QCOMPARE(s.tls, tls);
        QCOMPARE(s.address, QStringLiteral("10.0.0.5"));
    }
};

QTEST_GUILESS_MAIN(TestServerSettings)
#include "test_serversettings.moc"
