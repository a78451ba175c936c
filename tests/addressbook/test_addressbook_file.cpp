/*
 * Checks how address book lines are read from disk, turned into entries, split into addresses and
 * written back. Each _data function fills the table for the test of the same name, which Qt Test
 * runs once per row. The main test drives one set of bytes through read(), addressOf() and write()
 * on the same path, so what it compares at the end is its own input rewritten. The others cover
 * building an entry, a missing file, a path that cannot be read and one that cannot be written.
 */
#include "ClientTestMain.h"
#include "TempProgramFolder.h"
#include "addressbook/AddressBookFile.h"

#include <QDir>
#include <QTest>

class TestAddressBookFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // File bytes -> entries -> what Choose hands over -> bytes written back.
    void linesToEntriesAndBack_data()
    {
        // The bytes in "written" differ from "file" where reading tidies a line: a bare address
        // gains the placeholder, empty lines go, and each line ends in CR LF.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QByteArray>("written");

        const QString longName(300, QLatin1Char('n'));
        QTest::newRow("bare address gets the placeholder")
            << QByteArray("bob@x.com\r\n") << QStringList{"[No Name Entered]  bob@x.com"}
            << QStringList{"bob@x.com"} << QByteArray("[No Name Entered]  bob@x.com\r\n");
        QTest::newRow("blanks inside a name")
            << QByteArray("[Bob  van Smith]  bob@x.com\r\n")
            << QStringList{"[Bob  van Smith]  bob@x.com"} << QStringList{"bob@x.com"}
            << QByteArray("[Bob  van Smith]  bob@x.com\r\n");
        QTest::newRow("empty name") << QByteArray("[]  a@b\r\n") << QStringList{"[]  a@b"}
                                    << QStringList{"a@b"} << QByteArray("[]  a@b\r\n");
        // The address starts three characters after the first ]. Here that ] is at index 3, so the
        // result starts at index 6, still inside the name; the entry itself is written back
        // unchanged.
        QTest::newRow("name with ] cuts inside the name")
            << QByteArray("[Bo]bby]  b@x\r\n") << QStringList{"[Bo]bby]  b@x"}
            << QStringList{"y]  b@x"} << QByteArray("[Bo]bby]  b@x\r\n");
        // The same sum without a ]: counted as index -1, plus 3 gives 2, which leaves "bc" of
        // "[abc". A line that starts with [ gets no placeholder.
        QTest::newRow("[ without ] drops two characters")
            << QByteArray("[abc\r\n") << QStringList{"[abc"} << QStringList{"bc"}
            << QByteArray("[abc\r\n");
        QTest::newRow("first ] beyond 253 still gives the address")
            << QByteArray("[" + longName.toLatin1() + "]  far@x\r\n")
            << QStringList{"[" + longName + "]  far@x"} << QStringList{"far@x"}
            << QByteArray("[" + longName.toLatin1() + "]  far@x\r\n");
        QTest::newRow("empty lines are skipped")
            << QByteArray("\r\na@b\r\n\r\n\r\n[C]  c@d\r\n\r\n")
            << QStringList{"[No Name Entered]  a@b", "[C]  c@d"} << QStringList{"a@b", "c@d"}
            << QByteArray("[No Name Entered]  a@b\r\n[C]  c@d\r\n");
        QTest::newRow("last line without CR LF")
            << QByteArray("[A]  a@b\r\n[C]  c@d") << QStringList{"[A]  a@b", "[C]  c@d"}
            << QStringList{"a@b", "c@d"} << QByteArray("[A]  a@b\r\n[C]  c@d\r\n");
        // A lone LF and a lone CR both end a line; writing turns them into CR LF.
        QTest::newRow("LF and CR line ends")
            << QByteArray("[A]  a@b\n[C]  c@d\re@f\n")
            << QStringList{"[A]  a@b", "[C]  c@d", "[No Name Entered]  e@f"}
            << QStringList{"a@b", "c@d", "e@f"}
            << QByteArray("[A]  a@b\r\n[C]  c@d\r\n[No Name Entered]  e@f\r\n");
        // One byte per character, as in Latin-1: E9 is é and FC is ü. Read as UTF-8, these bytes
        // would be invalid and the name would be lost.
        QTest::newRow("single-byte characters kept")
            << QByteArray("[Jos\xe9 M\xfcller]  j@x\r\n")
            << QStringList{QString::fromUtf8("[José Müller]  j@x")} << QStringList{"j@x"}
            << QByteArray("[Jos\xe9 M\xfcller]  j@x\r\n");
    }
    void linesToEntriesAndBack()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, chosen);
        QFETCH(QByteArray, written);

        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, file);
        const AddressBookFile book(tmp.file(ProgramFolder::AddressBookFile));
        const std::optional<QStringList> read = book.read();
        // Ends the test when there is no value, since the lines below dereference it.
        QVERIFY(read);
        QCOMPARE(*read, entries);
        QStringList addresses;
        for (const QString& e : *read)
            addresses << AddressBookFile::addressOf(e);
        QCOMPARE(addresses, chosen);

        QVERIFY(book.write(*read));
        QCOMPARE(tmp.readFile(ProgramFolder::AddressBookFile), written);
        // A helper file left beside the book by the write would show up in this list.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{"adrbk.lst"});
    }

    void entryForm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("entry");
        QTest::newRow("no name") << ""
                                 << "a@b"
                                 << "[No Name Entered]  a@b";
        QTest::newRow("name") << "Ann Lee"
                              << "a@b"
                              << "[Ann Lee]  a@b";
        // The two fixed blanks and the address's own leading one make three; addressOf() skips
        // just the two, so " a@b " comes back whole.
        QTest::newRow("blanks kept, not trimmed") << " Ann "
                                                  << " a@b "
                                                  << "[ Ann ]   a@b ";
        QTest::newRow("blank name is a name") << " "
                                              << "a@b"
                                              << "[ ]  a@b";
    }
    void entryForm()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, entry);
        QCOMPARE(AddressBookFile::entry(name, address), entry);
        // The way back works for these rows because no name in them holds a ].
        QCOMPARE(AddressBookFile::addressOf(entry), address);
    }

    void missingFileIsAnEmptyBook()
    {
        TempProgramFolder tmp;
        const std::optional<QStringList> read =
            AddressBookFile(tmp.file(ProgramFolder::AddressBookFile)).read();
        QVERIFY(read);
        QVERIFY(read->isEmpty());
    }

    void unreadableBookIsAnError()
    {
        TempProgramFolder tmp;
        // A directory under the book's name exists but cannot be read as a file, whatever rights
        // the user running the test has.
        QVERIFY(QDir(tmp.path()).mkdir(ProgramFolder::AddressBookFile));
        QVERIFY(!AddressBookFile(tmp.file(ProgramFolder::AddressBookFile)).read());
    }

    void writeIntoMissingFolderFails()
    {
        TempProgramFolder tmp;
        const QString missing = tmp.path() + QStringLiteral("/missing/adrbk.lst");
        QVERIFY(!AddressBookFile(missing).write({"[A]  a@b"}));
        // A failed write must not create the folder on the way.
        QVERIFY(!QFileInfo::exists(tmp.path() + QStringLiteral("/missing")));
    }
};

// The test class is declared in a .cpp file, so the moc output is included below it; without that
// its meta-object would be missing at link time.
KESTRA_CLIENT_GUILESS_TEST_MAIN(TestAddressBookFile)
#include "test_addressbook_file.moc"
