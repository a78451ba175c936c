/*
 * Drives the address book window through its real controls and checks the list, the shared context
 * and the bytes of the book's file. The tests work in a temporary program folder of their own and
 * build a Client, which bundles the context and the windows, on it or on a folder inside it. Files
 * a test needs are put there before the book is first opened, since it loads just once. A second
 * Client on the same folder plays the program's next run and shows what really reached the disk.
 */
#include "ClientTestMain.h"
#include "TempProgramFolder.h"
#include "addressbook/FrmAddresses.h"
#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/FrmClient.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {
// Gives the bytes the book's file should have: Latin-1, with a line end after the last entry too.
// No entries give no bytes, which is how an emptied book is expected on disk.
QByteArray crlfLines(const QStringList& entries)
{
    QByteArray bytes;
    for (const QString& e : entries)
        bytes += e.toLatin1() + "\r\n";
    return bytes;
}

// Types any text, also characters that have no key of their own.
void type(QWidget* w, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A file that cannot be opened reads as empty. The tests using this compare with non-empty bytes,
// so a missing file still fails them.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One client on a program folder, with its address book driven through the
// controls as a user would.
class Client {
public:
    explicit Client(const QString& folder) : ctx(ProgramFolder(folder)), windows(ctx) {}

    // Declared before windows, which is built from it: members are constructed in this order and
    // destroyed in reverse.
    ClientContext ctx;
    ClientWindows windows;

    FrmAddresses& book() { return windows.frmAddresses(); }
    // Looks a control up by its object name and type. A miss gives null, and the helpers below use
    // the result directly, so a control renamed in the window must be renamed here too.
    template <typename T> T* control(const char* name)
    {
        return book().findChild<T*>(QLatin1String(name));
    }
    QListWidget* list() { return control<QListWidget>("lbAddresses"); }
    QString bookFile() const { return ctx.folder.file(ProgramFolder::AddressBookFile); }

    // The main window as the user sees it once the own address is stored.
    FrmClient& mainWindow()
    {
        FrmClient& w = windows.frmClient();
        ctx.strYourEmail = QStringLiteral("me@kestra.example");
        w.show();
        return w;
    }
    // Only presses the button and does not release it, as the book opens on the press.
    void openFromMainWindow()
    {
        QTest::mousePress(mainWindow().findChild<QPushButton*>("cmdAddresses"), Qt::LeftButton);
    }

    QStringList rows()
    {
        QStringList out;
        for (int i = 0; i < list()->count(); ++i)
            out << list()->item(i)->text();
        return out;
    }
    // Types after whatever the boxes already hold. A refused entry leaves its text there, so a
    // second add after a refusal would append to it.
    void add(const QString& name, const QString& address)
    {
        type(control<QLineEdit>("txtName"), name);
        type(control<QLineEdit>("txtAddress"), address);
        QTest::mouseClick(control<QPushButton>("cmdAdd"), Qt::LeftButton);
    }
    // Clicks on the viewport, the widget inside the list that receives the mouse. The row must
    // exist.
    void select(int row)
    {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(list()->item(row)).center());
    }
    // As a user double-clicks: the first press selects the row under the
    // mouse (a press below the rows keeps the selection as it is).
    void doubleClick(int row)
    {
        // A negative row means a spot five pixels above the list's lower edge, which is empty only
        // while the rows do not reach that far down.
        const QPoint at = row < 0 ? QPoint(5, list()->viewport()->height() - 5)
                                  : list()->visualItemRect(list()->item(row)).center();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, at);
    }
    void click(const char* button)
    {
        QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton);
    }
};
} // namespace

// Qt Test runs each private slot as a test, and one named with _data supplies the rows for the
// test of the same name, so the two must be renamed together.
class TestAddressBookWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // server.ini is a file: markup in it is shown as typed, never rendered.
    void operatorAddressShownAsWritten()
    {
        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::ServerSettingsFile,
                      "[operator]\nwebAddress=<b>www.updates.example</b>\n");
        Client c(tmp.path());
        auto* reminder = c.control<QLabel>("Label3");
        QCOMPARE(reminder->text(),
                 QStringLiteral("Remember to check for updates at <b>www.updates.example</b>"));
        // The text alone would not prove it: a QLabel returns its text as set even when it renders
        // the tags. Plain format is what keeps them visible.
        QCOMPARE(reminder->textFormat(), Qt::PlainText);
    }
    void designedLayoutAndNoWayOutButCloseOrChoose()
    {
        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::ServerSettingsFile,
                      "[operator]\nwebAddress=www.updates.example\n");
        Client c(tmp.path());
        FrmAddresses& book = c.book();
        book.open();
        // The position and the native window handle used below are only meaningful once the window
        // is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&book));

        QCOMPARE(book.windowTitle(), QStringLiteral("Address Book"));
        QCOMPARE(book.size(), QSize(385, 214));
        QCOMPARE(book.pos(), QPoint(132, 129));
        QVERIFY(!(book.windowFlags() & Qt::WindowCloseButtonHint));
        auto* reminder = c.control<QLabel>("Label3");
        QCOMPARE(reminder->text(),
                 QStringLiteral("Remember to check for updates at www.updates.example"));
        QCOMPARE(reminder->palette().color(QPalette::WindowText), QColor(128, 0, 0));
        QCOMPARE(c.control<QLabel>("Label1")->text(), QStringLiteral("Name of User"));
        QCOMPARE(c.control<QLabel>("Label2")->text(), QStringLiteral("Full Email Address"));

        QStringList tabs;
        // Walks the focus chain from the name box and keeps what Tab can reach. The chain is a
        // ring, so with only five such controls the sixth name would be txtName again and the
        // comparison would fail.
        QWidget* w = c.control<QLineEdit>("txtName");
        for (; tabs.size() < 6; w = w->nextInFocusChain())
            if (w->focusPolicy() & Qt::TabFocus) tabs << w->objectName();
        QCOMPARE(tabs, (QStringList{"txtName", "txtAddress", "lbAddresses", "cmdAdd", "cmdDelete",
                                    "cmdClose"}));

        // A close request leaves the book where it is.
        QVERIFY(!book.windowHandle()->close());
        // The line above asks through the native window, as the window system would; this asks the
        // widget, as code would. Both must be refused.
        QVERIFY(!book.close());
        QVERIFY(book.isVisible());
    }

    void openFromMainWindowOnButtonDown()
    {
        TempProgramFolder tmp;
        Client c(tmp.path());
        c.openFromMainWindow();
        QVERIFY(c.book().isVisible());
        // The flag follows opening and Close; choosing an entry leaves it set, as choose() checks.
        QVERIFY(c.ctx.blnAddressBookOpen);
        c.click("cmdClose");
        QVERIFY(!c.book().isVisible());
        QVERIFY(!c.ctx.blnAddressBookOpen);
    }

    void loadsOnceAndKeepsUnsavedEntries()
    {
        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, "a@b\r\n[C]  c@d\r\n");
        Client c(tmp.path());
        c.book().open();
        // A line without a bracketed name is shown with the placeholder name in front.
        QCOMPARE(c.rows(), (QStringList{"[No Name Entered]  a@b", "[C]  c@d"}));

        c.add("E", "e@f");
        c.doubleClick(0);
        QVERIFY(!c.book().isVisible());
        // Changed behind the hidden book's back, with an entry it never held: a second load would
        // show [Other] and lose [E].
        tmp.writeFile(ProgramFolder::AddressBookFile, "[Other]  o@p\r\n");
        c.book().open();
        QCOMPARE(c.rows(), (QStringList{"[No Name Entered]  a@b", "[C]  c@d", "[E]  e@f"}));
    }

    void add_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("byEnter");
        // The list expected afterwards; an empty one means that the entry is refused.
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("named, Add") << "Ann Lee"
                                    << "ann@x" << false << QStringList{"[Ann Lee]  ann@x"};
        QTest::newRow("named, Enter") << "Ann Lee"
                                      << "ann@x" << true << QStringList{"[Ann Lee]  ann@x"};
        QTest::newRow("no name") << ""
                                 << "ann@x" << false << QStringList{"[No Name Entered]  ann@x"};
        QTest::newRow("empty address") << "Ann"
                                       << "" << false << QStringList{};
        // The euro sign has no Latin-1 code, so this name could not be written to the file.
        QTest::newRow("not storable in the file")
            << QString::fromUtf8("Ann €") << "ann@x" << false << QStringList{};
    }
    void add()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(bool, byEnter);
        QFETCH(QStringList, rows);

        TempProgramFolder tmp;
        Client c(tmp.path());
        c.book().open();
        auto* txtName = c.control<QLineEdit>("txtName");
        auto* txtAddress = c.control<QLineEdit>("txtAddress");
        type(txtName, name);
        if (byEnter) {
            // Return in the name box only moves on to the address; it takes the second Return, in
            // the address box, to add the entry.
            QTest::keyClick(txtName, Qt::Key_Return);
            QCOMPARE(c.book().focusWidget(), txtAddress);
            QVERIFY(c.rows().isEmpty());
            type(txtAddress, address);
            QTest::keyClick(txtAddress, Qt::Key_Return);
        } else {
            type(txtAddress, address);
            c.click("cmdAdd");
        }
        QCOMPARE(c.rows(), rows);
        // The list on screen and the entries kept in memory must agree, after a refusal as well.
        QCOMPARE(c.book().strBookEntry, rows);
        // Added: both boxes empty for the next entry; refused: text kept.
        QCOMPARE(txtName->text(), rows.isEmpty() ? name : QString());
        QCOMPARE(txtAddress->text(), rows.isEmpty() ? address : QString());
        if (!rows.isEmpty()) QCOMPARE(c.book().focusWidget(), txtName);
    }

    // Text pasted with its line's end (a triple-click copies it) is added as
    // the one line the box shows; the next run reads the same entry back.
    void pastedLineBreaksStayOutOfTheFile()
    {
        TempProgramFolder tmp;
        {
            Client c(tmp.path());
            c.book().open();
            // insert() puts the text in as one piece, as a paste does, instead of key by key. The
            // break inside the name should become one blank, and those at the ends should vanish.
            c.control<QLineEdit>("txtName")->insert(QStringLiteral("Ann\nLee\n"));
            c.control<QLineEdit>("txtAddress")->insert(QStringLiteral("ann@x\r\n"));
            c.click("cmdAdd");
            QCOMPARE(c.rows(), QStringList{"[Ann Lee]  ann@x"});
            c.click("cmdClose");
        }
        // The first client is gone by now, so these rows can only come from the file. A break left
        // in an entry would have split it into several lines.
        Client later(tmp.path());
        later.book().open();
        QCOMPARE(later.rows(), QStringList{"[Ann Lee]  ann@x"});
    }

    // More entries than Add may make: all shown and written back; Add refused.
    void longBookKeptWholeAndAddRefused_data()
    {
        QTest::addColumn<int>("inFile");
        // At 255 entries Add already refuses; the 300 show that loading has no such limit and cuts
        // nothing off.
        QTest::newRow("full") << 255;
        QTest::newRow("longer file") << 300;
    }
    void longBookKeptWholeAndAddRefused()
    {
        QFETCH(int, inFile);
        QStringList entries;
        for (int i = 0; i < inFile; ++i)
            entries << QStringLiteral("[User %1]  u%1@x").arg(i);
        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, crlfLines(entries));
        Client c(tmp.path());
        c.book().open();
        QCOMPARE(c.list()->count(), inFile);

        c.add("One", "more@x");
        QCOMPARE(c.rows(), entries);
        // The text still in the box is the sign of a refusal; an added entry would have emptied
        // it.
        QCOMPARE(c.control<QLineEdit>("txtAddress")->text(), QStringLiteral("more@x"));

        c.click("cmdClose");
        // Byte for byte the file from before: neither the refused entry nor a cut at 255 has
        // reached it.
        QCOMPARE(tmp.readFile(ProgramFolder::AddressBookFile), crlfLines(entries));
    }

    // Delete, then Close: the list, the selection and the file agree, from
    // the Delete on.
    void deleteThenClose_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("after");
        const QStringList abc{"[A]  a@x", "[B]  b@x", "[C]  c@x"};
        QTest::newRow("first") << abc << 0 << QStringList{"[B]  b@x", "[C]  c@x"};
        QTest::newRow("last") << abc << 2 << QStringList{"[A]  a@x", "[B]  b@x"};
        QTest::newRow("middle") << abc << 1 << QStringList{"[A]  a@x", "[C]  c@x"};
        // Row -1 skips the selecting, so Delete is pressed with nothing selected and must remove
        // nothing.
        QTest::newRow("none selected") << abc << -1 << abc;
        QTest::newRow("only entry") << QStringList{"[A]  a@x"} << 0 << QStringList{};
    }
    void deleteThenClose()
    {
        QFETCH(QStringList, before);
        QFETCH(int, row);
        QFETCH(QStringList, after);

        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, crlfLines(before));
        Client c(tmp.path());
        c.book().open();
        if (row >= 0) c.select(row);
        c.click("cmdDelete");
        QCOMPARE(c.rows(), after);
        // No neighbour takes over the selection, so pressing Delete again by mistake does not
        // remove a further entry.
        QVERIFY(c.list()->selectedItems().isEmpty());
        // Checked before Close, because Delete itself has to write the file.
        QCOMPARE(tmp.readFile(ProgramFolder::AddressBookFile), crlfLines(after));

        c.click("cmdClose");
        // Matters when the only entry was deleted: the file stays, with no bytes in it, whereas an
        // empty book that never had a file makes none.
        QVERIFY(QFileInfo::exists(c.bookFile()));
        QCOMPARE(tmp.readFile(ProgramFolder::AddressBookFile), crlfLines(after));
    }

    void closeWritesTheBookForTheNextRun()
    {
        TempProgramFolder tmp;
        // The bare line comes back with the placeholder name written out, and the two blanks
        // inside Ann  Lee survive.
        const QStringList expected{"[No Name Entered]  bare@x", "[Ann  Lee]  ann@x",
                                   "[No Name Entered]  new@x"};
        {
            tmp.writeFile(ProgramFolder::AddressBookFile, "bare@x\r\n[Gone]  g@x\r\n");
            Client c(tmp.path());
            c.book().open();
            c.add("Ann  Lee", "ann@x");
            c.add("", "new@x");
            // Loaded entries come first and added ones follow, so row 1 is still [Gone].
            c.select(1);
            c.click("cmdDelete");
            c.click("cmdClose");
            QCOMPARE(tmp.readFile(ProgramFolder::AddressBookFile), crlfLines(expected));
        }
        // Reads the normalised lines back; the placeholder must not be put in front a second time.
        Client next(tmp.path());
        next.book().open();
        QCOMPARE(next.rows(), expected);
    }

    // The book is left by choosing an entry as often as by Close, and the
    // program may end (Close on the main window, the session's end) before
    // the book is closed: what was added and deleted is in the file already.
    void changesKeptWithoutTheBooksClose()
    {
        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, "[Gone]  g@x\r\n[Kept]  k@x\r\n");
        {
            Client c(tmp.path());
            c.openFromMainWindow();
            c.add("Ann", "ann@x");
            // The rows are Gone, Kept, Ann at this point. Deleting row 0 leaves Kept and Ann, so
            // the double click on row 1 picks ann@x.
            c.select(0);
            c.click("cmdDelete");
            c.doubleClick(1);
            QCOMPARE(c.ctx.strPickedAddress, QStringLiteral("ann@x"));
            QVERIFY(!c.book().isVisible());
        }
        // Close was never pressed in the first run, so these rows show that Add and Delete had
        // saved by themselves.
        Client next(tmp.path());
        next.book().open();
        QCOMPARE(next.rows(), (QStringList{"[Kept]  k@x", "[Ann]  ann@x"}));
    }

    void closingAnEmptyBookMakesNoFile()
    {
        TempProgramFolder tmp;
        Client c(tmp.path());
        c.book().open();
        c.click("cmdClose");
        // Looking into the book without adding anything must leave no trace in the folder.
        QVERIFY(!QFileInfo::exists(c.bookFile()));
    }

    // Choose hands the address over and hides the book; the main window
    // comes back unless the pager is in use. The open flag stays set.
    void choose_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("pagerMode");
        QTest::addColumn<QString>("picked");
        QTest::newRow("bare line") << 0 << false << "bare@x";
        // The name holds two blanks, just like the gap before the address. Splitting at the first
        // pair of blanks would pick "Lee]  ann@x" instead of ann@x.
        QTest::newRow("name with blanks") << 1 << false << "ann@x";
        QTest::newRow("pager mode") << 1 << true << "ann@x";
        // Nothing is picked, and the book stays open.
        QTest::newRow("no row selected") << -1 << false << "";
    }
    void choose()
    {
        QFETCH(int, row);
        QFETCH(bool, pagerMode);
        QFETCH(QString, picked);

        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, "bare@x\r\n[Ann  Lee]  ann@x\r\n");
        Client c(tmp.path());
        c.openFromMainWindow();
        FrmClient& main = c.windows.frmClient();
        // Hidden by hand, so that a visible main window afterwards can only come from the choice.
        main.hide();
        c.ctx.blnPagerMode = pagerMode;
        c.doubleClick(row);

        QCOMPARE(c.ctx.strPickedAddress, picked);
        QCOMPARE(c.book().isVisible(), row < 0);
        QCOMPARE(main.isVisible(), row >= 0 && !pagerMode);
        QVERIFY(c.ctx.blnAddressBookOpen);
    }

    void handOverIntoRecipientBoxByThePoll()
    {
        TempProgramFolder tmp;
        tmp.writeFile(ProgramFolder::AddressBookFile, "[Ann  Lee]  ann@x\r\n");
        Client c(tmp.path());
        c.openFromMainWindow();
        FrmClient& main = c.windows.frmClient();
        auto* txtRecipient = main.findChild<QLineEdit*>("txtRecipient");
        // QTRY_COMPARE below keeps the event loop running and looks again until the text fits, by
        // default for up to five seconds, which gives the 500 ms timer several rounds.
        main.Timer2->start(500);
        c.doubleClick(0);
        QTRY_COMPARE(txtRecipient->text(), QStringLiteral("ann@x"));
        // Taking the address over also clears it; otherwise each later poll would put it into the
        // box again.
        QVERIFY(c.ctx.strPickedAddress.isEmpty());

        // Nothing waiting: the poll leaves the box as the user edits it.
        QTest::keyClicks(txtRecipient, "z");
        // Called directly, so the check does not depend on when the timer next fires.
        main.poll();
        QCOMPARE(txtRecipient->text(), QStringLiteral("ann@xz"));
    }

    // The folder cannot take the file: no crash, the book stays in memory
    // and the next Close, once the folder is usable, writes it.
    void writeFailureKeepsTheBook_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("missing folder") << false;
        QTest::newRow("read-only folder") << true;
    }
    void writeFailureKeepsTheBook()
    {
        QFETCH(bool, readOnly);
        TempProgramFolder tmp;
        // A folder inside the temporary one, so it can be absent or locked while its parent stays
        // usable.
        const QString folder = tmp.path() + QStringLiteral("/kestra");
        // Does nothing for the missing folder, which is simply not created yet.
        const auto lock = [&] {
            if (!readOnly) return;
            QVERIFY(QDir().mkdir(folder));
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        };
        lock();
        // Some users, root for one, write regardless of permissions. The failure cannot be
        // provoked then, so the row is skipped.
        if (readOnly && QFile(folder + "/probe").open(QIODevice::WriteOnly))
            QSKIP("this user writes into read-only folders");

        Client c(folder);
        c.book().open();
        c.add("Ann", "ann@x");
        c.click("cmdClose");
        QVERIFY(!c.book().isVisible());
        QVERIFY(!QFileInfo::exists(c.bookFile()));

        c.book().open();
        // Still the entry from memory, as the failed write left no file to read it from.
        QCOMPARE(c.rows(), QStringList{"[Ann]  ann@x"});
        if (readOnly)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else
            QVERIFY(QDir().mkdir(folder));
        // Nothing was changed since the failed write, yet Close must write: the book may not take
        // itself for saved after a failure.
        c.click("cmdClose");
        QCOMPARE(readBytes(c.bookFile()), QByteArray("[Ann]  ann@x\r\n"));
    }

    // A book that exists but cannot be read is never replaced by the
    // (empty) book in memory.
    void unreadableBookIsNotOverwritten_data()
    {
        QTest::addColumn<bool>("asDirectory");
        // A directory cannot be read as a file by any user, so this row also runs where the other
        // one is skipped.
        QTest::newRow("directory in its place") << true;
        QTest::newRow("file without read permission") << false;
    }
    void unreadableBookIsNotOverwritten()
    {
        QFETCH(bool, asDirectory);
        TempProgramFolder tmp;
        const QByteArray old("[Old]  old@x\r\n");
        if (asDirectory) {
            QVERIFY(QDir(tmp.path()).mkdir(ProgramFolder::AddressBookFile));
        } else {
            tmp.writeFile(ProgramFolder::AddressBookFile, old);
            // Writable but not readable: overwriting would succeed if the book tried it, so old
            // contents found at the end mean that it held back, not that a write failed.
            QFile::setPermissions(tmp.file(ProgramFolder::AddressBookFile), QFile::WriteOwner);
            if (QFile(tmp.file(ProgramFolder::AddressBookFile)).open(QIODevice::ReadOnly))
                QSKIP("this user reads files without read permission");
        }
        Client c(tmp.path());
        c.book().open();
        QVERIFY(c.rows().isEmpty());
        c.add("New", "new@x");
        c.click("cmdClose");
        // The new entry is kept in memory even though it may not go to the file.
        QCOMPARE(c.rows(), QStringList{"[New]  new@x"});
        if (asDirectory) {
            QVERIFY(QFileInfo(c.bookFile()).isDir());
        } else {
            // Reading must be allowed again first, or readBytes would return nothing and the
            // comparison would fail for the wrong reason.
            QFile::setPermissions(c.bookFile(), QFile::ReadOwner | QFile::WriteOwner);
            QCOMPARE(readBytes(c.bookFile()), old);
        }
    }
};

// The moc file included after this is needed because a class with Q_OBJECT is defined in this
// source file and not in a header.
KESTRA_CLIENT_TEST_MAIN(TestAddressBookWindow)
#include "test_addressbook_window.moc"
