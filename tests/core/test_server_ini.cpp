// The server setting's rules, shared by the setup window and the client,
// and the rewrite of server.ini that keeps everything it does not set.

#include "ClientTestMain.h"
#include "TempProgramFolder.h"
#include "core/ServerAddressRules.h"
#include "core/ServerIniFile.h"

#include <QTest>

// The address and port tables test the rules by themselves; the rewrite table runs a whole read,
// set and write of server.ini and compares the file byte by byte.
class TestServerIni : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("usable");
        QTest::newRow("dotted") << "192.168.1.20" << true;
        QTest::newRow("name") << "voicemail.example.org" << true;
        QTest::newRow("single label") << "mailhost" << true;
        QTest::newRow("trailing dot") << "mail.example.org." << true;
        QTest::newRow("digits and hyphen") << "a-1.b2" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank inside") << "mail host" << false;
        // Some system parsers take 10.0.1 as 10.0.0.1. An address made of numbers therefore needs
        // its four parts.
        QTest::newRow("three parts") << "10.0.1" << false;
        QTest::newRow("part too big") << "10.0.0.256" << false;
        // 010 is 10 to a person and 8 to the system's parser.
        QTest::newRow("part with a leading zero") << "192.168.001.010" << false;
        QTest::newRow("zero parts") << "10.0.0.0" << true;
        QTest::newRow("hyphen at label end") << "mail-.example" << false;
        QTest::newRow("empty label") << "mail..example" << false;
        // DNS allows at most 63 characters in a label, so 64 is the first length that must fail.
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) + ".org" << false;
        QTest::newRow("underscore") << "mail_host" << false;
        // Written to server.ini unchecked, this value would add a port line of its own.
        QTest::newRow("line break") << "mail\nport=1" << false;
        QTest::newRow("port given along") << "mail:3300" << false;
    }
    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, usable);
        // addressProblem returns the complaint as text, and an empty text means the address can be
        // used.
        QCOMPARE(serveraddress::addressProblem(address).isEmpty(), usable);
    }

    void portRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: not a port
        QTest::newRow("plain") << "3300" << 3300;
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("too high") << "65536" << 0;
        QTest::newRow("sign") << "+3300" << 0;
        QTest::newRow("letters") << "33oo" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void portRules()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        // A refused text has no value and turns into 0 here. That is unambiguous because 0 is
        // itself refused as a port.
        QCOMPARE(int(serveraddress::port(text).value_or(0)), port);
    }

    // Setting address, port and tls keeps every other line as it was.
    void rewriteKeepsTheRest_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("no file yet") << QByteArray() << QByteArray("address=a\nport=1\ntls=on\n");
        // Existing keys keep their places, so port stays ahead of address. The missing tls goes
        // after the last top-level key and before the blank line, and the address inside
        // [operator] is left alone.
        QTest::newRow("keys replaced in place, comments and unknown keys kept")
            << QByteArray("; our group's server\nport=3300\naddress=127.0.0.1\nretries=3\n"
                          "\n[operator]\nname=Ops\naddress=not this one\n")
            << QByteArray("; our group's server\nport=1\naddress=a\nretries=3\ntls=on\n"
                          "\n[operator]\nname=Ops\naddress=not this one\n");
        QTest::newRow("only a group: keys go before it")
            << QByteArray("[operator]\nname=Ops\n")
            << QByteArray("address=a\nport=1\ntls=on\n[operator]\nname=Ops\n");
        // The address is replaced where it stands, in [General] at the end. The two missing keys
        // go ahead of the first group, where they also count as top level.
        QTest::newRow("the General group counts as the top level")
            << QByteArray("[operator]\nfee=5\n[General]\naddress=old\n")
            << QByteArray("port=1\ntls=on\n[operator]\nfee=5\n[General]\naddress=a\n");
        // Added lines take the line ending the file already uses, which avoids a file with mixed
        // endings.
        QTest::newRow("CR LF lines stay CR LF")
            << QByteArray("address=old\r\n; note\r\n")
            << QByteArray("address=a\r\n; note\r\nport=1\r\ntls=on\r\n");
        // A line break has to be put in before the first added key, or it would run on from
        // tls=on. The file still ends without one.
        QTest::newRow("no line end at the end")
            << QByteArray("tls=off") << QByteArray("tls=on\naddress=a\nport=1");
    }
    void rewriteKeepsTheRest()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        TempProgramFolder tmp;
        const QString path = tmp.file(QStringLiteral("server.ini"));
        // A null array means there is no file, and read must report success for that too, so that
        // a first save works.
        if (!before.isNull()) tmp.writeFile(QStringLiteral("server.ini"), before);
        ServerIniFile ini;
        QVERIFY(ini.read(path));
        // The order of these calls sets the order of the lines that are added, as the row for a
        // missing file shows.
        ini.setValue(QStringLiteral("address"), QStringLiteral("a"));
        ini.setValue(QStringLiteral("port"), QStringLiteral("1"));
        ini.setValue(QStringLiteral("tls"), QStringLiteral("on"));
        QVERIFY(ini.write(path));
        QCOMPARE(tmp.readFile(QStringLiteral("server.ini")), after);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestServerIni)
#include "test_server_ini.moc"
