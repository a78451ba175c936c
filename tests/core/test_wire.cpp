/*
 * Checks two conversions without any connection: 32-bit numbers to and from their wire bytes, and
 * file names in any spelling to paths in the program folder. Both tests are driven by tables.
 */
#include "ClientTestMain.h"
#include "core/ProgramFolder.h"
#include "wire/Wire.h"

#include <QTest>

class TestWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void int32RoundTrip_data()
    {
        QTest::addColumn<qint32>("value");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zero") << 0 << QByteArray("\x00\x00\x00\x00", 4);
        // The low byte goes first: 2500 is 9 * 256 + 196, so C4 comes before 09.
        QTest::newRow("2500") << 2500 << QByteArray("\xC4\x09\x00\x00", 4);
        QTest::newRow("minus one") << -1 << QByteArray("\xFF\xFF\xFF\xFF", 4);
        // Four different bytes, so any mix-up in their order shows.
        QTest::newRow("high byte") << 0x12345678 << QByteArray("\x78\x56\x34\x12", 4);
    }
    void int32RoundTrip()
    {
        QFETCH(qint32, value);
        QFETCH(QByteArray, bytes);
        QCOMPARE(wire::encodeInt32(value), bytes);
        QCOMPARE(wire::decodeInt32(bytes), value);
    }

    // The folder part of a spelled path is dropped, and a known name gets one fixed spelling
    // whatever its case; this matters where file names are case-sensitive. An unknown name keeps
    // its own.
    void programFolderResolvesEverySpelling_data()
    {
        QTest::addColumn<QString>("spelled");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("replay literal") << "c:\\kestra\\Incoming.wav"
                                        << "Incoming.Wav";
        QTest::newRow("download literal") << "C:\\Kestra\\Incoming.Wav"
                                          << "Incoming.Wav";
        QTest::newRow("preview literal") << "c:\\kestra\\Msg.Dat"
                                         << "Msg.Dat";
        QTest::newRow("book") << "C:\\kestra\\adrbk.lst"
                              << "adrbk.lst";
        QTest::newRow("welcome") << "c:\\kestra\\Wm1time.reg"
                                 << "Wm1time.reg";
        QTest::newRow("other name kept") << "Other.DAT"
                                         << "Other.DAT";
    }
    void programFolderResolvesEverySpelling()
    {
        QFETCH(QString, spelled);
        QFETCH(QString, canonical);
        const ProgramFolder folder(QStringLiteral("/tmp/k"));
        QCOMPARE(folder.file(spelled), QStringLiteral("/tmp/k/") + canonical);
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestWire)
#include "test_wire.moc"
