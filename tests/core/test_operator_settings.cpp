/*
 * Checks how the operator's details are read from the server settings file and which values stand
 * in for missing ones. Each row holds the file's text and the expected fields; load writes the
 * text into a temporary program folder, reads it back through OperatorSettings and compares field
 * by field.
 */
#include "ClientTestMain.h"
#include "TempProgramFolder.h"
#include "core/OperatorSettings.h"

#include <QTest>

class TestOperatorSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void load_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("postal");
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("web");
        // Expected defaults are taken from a default-constructed object, so a changed default text
        // needs no change in the rows.
        const OperatorSettings d;
        QTest::newRow("no file: defaults")
            << QByteArray() << d.name << d.postalAddress << d.fee << d.webAddress;
        QTest::newRow("keys outside the group are not the operator's")
            << QByteArray("address=127.0.0.2\nwebAddress=www.wrong.example\n") << d.name
            << d.postalAddress << d.fee << d.webAddress;
        QTest::newRow("all keys, an unquoted comma kept")
            << QByteArray("address=127.0.0.2\n[operator]\nname=Acme Voice\n"
                          "postalLine1=Acme Voice Ltd\npostalLine2=12 High Street\n"
                          "postalLine3=Townsville, TS 12345\nfee=$5.00\n"
                          "webAddress=www.acme.example\n")
            << "Acme Voice"
            << QStringList{"Acme Voice Ltd", "12 High Street", "Townsville, TS 12345"} << "$5.00"
            << "www.acme.example";
        QTest::newRow("missing keys keep their defaults")
            << QByteArray("[operator]\npostalLine2=PO Box 9\n") << d.name
            << QStringList{d.postalAddress[0], "PO Box 9", d.postalAddress[2]} << d.fee
            << d.webAddress;
    }
    void load()
    {
        QFETCH(QByteArray, ini);
        TempProgramFolder tmp;
        // An empty text writes no file at all, so the first row loads from a path that does not
        // exist.
        if (!ini.isEmpty()) tmp.writeFile(ProgramFolder::ServerSettingsFile, ini);
        const OperatorSettings s =
            OperatorSettings::load(tmp.file(ProgramFolder::ServerSettingsFile));
        QTEST(s.name, "name");
        QTEST(s.postalAddress, "postal");
        QTEST(s.fee, "fee");
        QTEST(s.webAddress, "web");
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestOperatorSettings)
#include "test_operator_settings.moc"
