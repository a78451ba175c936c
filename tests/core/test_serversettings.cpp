// server.ini's tls key: private links only when it says so (on, or true,
// yes, 1), and a value that is neither on nor off stops the connect instead
// of leaving the links plain unnoticed.

#include "ClientTestMain.h"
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
        QTest::addColumn<bool>("usable");
        QTest::newRow("absent") << QByteArray() << false << true;
        QTest::newRow("on") << QByteArray("tls=on") << true << true;
        QTest::newRow("off") << QByteArray("tls=off") << false << true;
        QTest::newRow("upper case, blanks") << QByteArray("tls = ON ") << true << true;
        // The usual other spellings of on and off, as the setup window reads them.
        QTest::newRow("yes") << QByteArray("tls=yes") << true << true;
        QTest::newRow("TRUE") << QByteArray("tls=TRUE") << true << true;
        QTest::newRow("1") << QByteArray("tls=1") << true << true;
        QTest::newRow("false") << QByteArray("tls=false") << false << true;
        QTest::newRow("0") << QByteArray("tls=0") << false << true;
        QTest::newRow("nonsense") << QByteArray("tls=maybe") << false << false;
    }
    void readsTls()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, tls);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        QFile ini(dir.filePath("server.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("address=10.0.0.5\n" + line + "\n");
        ini.close();
        const ServerSettings s = ServerSettings::load(ini.fileName());
        QCOMPARE(s.tls, tls);
        QCOMPARE(s.problem.isEmpty(), usable);
        QCOMPARE(s.address, QStringLiteral("10.0.0.5"));
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestServerSettings)
#include "test_serversettings.moc"
