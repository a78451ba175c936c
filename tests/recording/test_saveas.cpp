// Keeping the received message under a name of the user's choice.

#include "ClientFixture.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "audio/FrmSave.h"
#include "core/FrmClient.h"
#include "core/Ui.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The bytes need not be a playable recording: the tests compare content, so any distinctive text
// will do.
const QByteArray Message("RIFF....WAVEfmt received message bytes");
// The label's text while no failure is reported; failedMoveKeepsTheMessage checks that a failed
// move replaces it. The doubled backslash shows as one on screen.
const QString SaveFormat = QStringLiteral("Enter as: Path\\Filename[.Wav]");

// A missing or unreadable file gives an empty array instead of an error, so a comparison with
// Message fails cleanly, and failedMoveKeepsTheMessage can compare an absent message with
// QByteArray().
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// QVERIFY returns from this helper only: if the file cannot be opened the failure is recorded, but
// the calling test goes on. The QFile closes on return, so the bytes are on file before the window
// looks for them.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

// The tests work the windows through real clicks and keys, then check both sides of the result:
// the files in the program folder and what the save window shows. The button and the Enter key
// follow different rules for names, for existing files and for closing the window, so most cases
// are tried both ways or compare the two.
class TestSaveAs : public QObject {
    Q_OBJECT
    std::unique_ptr<ClientFixture> c;
    // Borrowed from the fixture's windows, not owned. It is valid from init until cleanup destroys
    // the fixture, and init sets it anew each time.
    FrmSave* save = nullptr;

    QString incoming() const { return c->folder().file(ProgramFolder::IncomingFile); }
    // Opens the same FrmSave each time, so what an earlier use left in it is still there; some
    // tests rely on that. A failed QVERIFY here ends only this helper, not the test that called
    // it.
    void openWindow()
    {
        QTest::mouseClick(c->w().cmdSave, Qt::LeftButton);
        QVERIFY(save->isVisible());
    }

private Q_SLOTS:
    // Runs before every test and every data row, so each starts with a fresh fixture and a message
    // waiting in the program folder.
    void init()
    {
        c = std::make_unique<ClientFixture>(closedLoopbackPort());
        c->folder().writeFile(ProgramFolder::IncomingFile, Message);
        c->w().show();
        // Qt drops mouse clicks on a disabled button, so without this openWindow would click in
        // vain and the save window would stay hidden.
        c->w().cmdSave->setEnabled(true);
        save = &c->windows().frmSave();
    }
    // Frees the old fixture before init makes the next. The assignment in init alone would build
    // the new one while the old one was still alive.
    void cleanup() { c.reset(); }

    void emptyEntryBeepsAndTheLabelStaysRed_data()
    {
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("button") << false;
        QTest::newRow("enter") << true;
    }
    void emptyEntryBeepsAndTheLabelStaysRed()
    {
        QFETCH(bool, byEnter);
        openWindow();
        if (byEnter)
            QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
        else
            QTest::mouseClick(save->cmdSaveWav, Qt::LeftButton);
        QCOMPARE(ui::textColour(save->labSaveFormat), ui::Red);
        QCOMPARE(save->labSaveFormat->text(), SaveFormat);
        QVERIFY(save->isVisible());
        QVERIFY(QFileInfo::exists(incoming()));
        // Closing and reopening does not reset the label: red set by an empty entry is still there
        // at the next opening.
        QTest::mouseClick(save->cmdCancel, Qt::LeftButton);
        QVERIFY(!save->isVisible());
        openWindow();
        QCOMPARE(ui::textColour(save->labSaveFormat), ui::Red);
    }

    void buttonMovesIntoAnotherFolderAndStaysOpen()
    {
        // The folder has to exist first, as the window does not make missing ones; see the
        // "missing folder" row of failedMoveKeepsTheMessage.
        QDir(c->folder().path()).mkdir(QStringLiteral("kept"));
        openWindow();
        QTest::keyClicks(save->txtSaveWav, QStringLiteral("kept/first"));
        QTest::mouseClick(save->cmdSaveWav, Qt::LeftButton);
        // The button takes the name as typed: "kept/first" stays without an extension, where Enter
        // would have made it "kept/first.Wav".
        QCOMPARE(readAll(c->folder().path() + QStringLiteral("/kept/first")), Message);
        QVERIFY(!QFileInfo::exists(incoming()));
        QVERIFY(save->isVisible());
        // After a successful move by the button the window stays open as a confirmation: Save is
        // disabled and Cancel reads "Ok".
        QVERIFY(!save->cmdSaveWav->isEnabled());
        QCOMPARE(save->cmdCancel->text(), QStringLiteral("Ok"));
        QTest::mouseClick(save->cmdCancel, Qt::LeftButton);
        QVERIFY(!save->isVisible());

        // A second message in the same run: Save stays disabled, Enter saves.
        c->folder().writeFile(ProgramFolder::IncomingFile, "second");
        openWindow();
        QVERIFY(!save->cmdSaveWav->isEnabled());
        // setText replaces whatever the entry still holds from the first save; keyClicks would
        // type into it.
        save->txtSaveWav->setText(QStringLiteral("second"));
        QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
        QCOMPARE(save->txtSaveWav->text(), QStringLiteral("second.Wav"));
        QCOMPARE(readAll(c->folder().file(QStringLiteral("second.Wav"))), QByteArray("second"));
        QVERIFY(!save->isVisible());
    }

    // The button never replaces a file: it says so and keeps both files.
    void buttonDoesNotReplaceAnExistingFile()
    {
        const QString target = c->folder().file(QStringLiteral("mine.wav"));
        writeAll(target, "precious");
        openWindow();
        // The name has a dot, so Enter adds no extension further down and both ways aim at the
        // same file.
        QTest::keyClicks(save->txtSaveWav, QStringLiteral("mine.wav"));
        QTest::mouseClick(save->cmdSaveWav, Qt::LeftButton);
        QCOMPARE(readAll(target), QByteArray("precious"));
        QCOMPARE(readAll(incoming()), Message);
        QCOMPARE(ui::textColour(save->labSaveFormat), ui::Red);
        // The message has to point to Enter, the key that does replace an existing file.
        QVERIFY(save->labSaveFormat->text().contains(QStringLiteral("Enter")));
        QVERIFY(save->cmdSaveWav->isEnabled());

        // The entry is untouched since the refusal, so Enter alone confirms: the old content gives
        // way to the message and the window closes.
        QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
        QCOMPARE(readAll(target), Message);
        QVERIFY(!QFileInfo::exists(incoming()));
        QVERIFY(!save->isVisible());
    }

    // The rule looks at the whole entry, not just its last part. "hello" has no dot and becomes
    // "hello.Wav"; "my.msgs/hello" has one in the folder's name and stays as it is.
    void enterAddsTheExtensionOnlyWithoutADot_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain name") << "hello"
                                    << "hello.Wav";
        QTest::newRow("dot in folder") << "my.msgs/hello"
                                       << "my.msgs/hello";
        QTest::newRow("own extension") << "hello.snd"
                                       << "hello.snd";
    }
    void enterAddsTheExtensionOnlyWithoutADot()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QDir(c->folder().path()).mkdir(QStringLiteral("my.msgs"));
        openWindow();
        QTest::keyClicks(save->txtSaveWav, typed);
        QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
        QCOMPARE(save->txtSaveWav->text(), stored);
        QCOMPARE(readAll(c->folder().path() + QLatin1Char('/') + stored), Message);
        QVERIFY(!save->isVisible());
        QVERIFY(c->w().isVisible());
    }

    // A move that cannot be made leaves the message where it was and tells
    // the user; the window stays open for another try.
    void failedMoveKeepsTheMessage_data()
    {
        // Each entry contains a dot, so Enter adds no extension and aims at the same target as the
        // button. "." names the program folder itself.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("removeIncoming");
        QTest::newRow("missing folder") << "no/such/folder/x.wav" << false;
        QTest::newRow("no received message") << "x.wav" << true;
        QTest::newRow("target is a folder") << "." << false;
    }
    void failedMoveKeepsTheMessage()
    {
        QFETCH(QString, typed);
        QFETCH(bool, removeIncoming);
        if (removeIncoming) QFile::remove(incoming());
        // The first pass leaves the window open, so the second also shows that a failed try does
        // not stand in the way of the next.
        for (bool byEnter : {false, true}) {
            openWindow();
            save->txtSaveWav->setText(typed);
            if (byEnter)
                QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
            else
                QTest::mouseClick(save->cmdSaveWav, Qt::LeftButton);
            // Where the message was removed beforehand, readAll gives an empty array, so this also
            // shows that the failed move did not create one.
            QCOMPARE(readAll(incoming()), removeIncoming ? QByteArray() : Message);
            QCOMPARE(ui::textColour(save->labSaveFormat), ui::Red);
            QVERIFY(save->labSaveFormat->text() != SaveFormat);
            // Enter replaces only a file: a folder is never offered for it.
            QVERIFY2(!save->labSaveFormat->text().contains(QStringLiteral("Enter")),
                     qPrintable(save->labSaveFormat->text()));
            QVERIFY(save->isVisible());
            QVERIFY(save->cmdSaveWav->isEnabled());
            QCOMPARE(save->cmdCancel->text(), QStringLiteral("Cancel"));
        }
    }

    // A path pasted with its line's end (a triple-click copies it; the box
    // shows it as a blank at most) is taken without it: the message goes
    // where the user meant, not into a name with a line break in it that
    // no one finds.
    void pastedLineBreaksAreNoPartOfTheName_data()
    {
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line end after the path") << "sub/kept.wav\n"
                                                 << ""
                                                 << "sub/kept.wav";
        QTest::newRow("CR LF after the path") << "sub/kept.wav\r\n"
                                              << ""
                                              << "sub/kept.wav";
        // The break goes without leaving a gap: "sub", a line end and "/kept.wav" make
        // "sub/kept.wav".
        QTest::newRow("folder pasted, name typed") << "sub\n"
                                                   << "/kept.wav"
                                                   << "sub/kept.wav";
    }
    void pastedLineBreaksAreNoPartOfTheName()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QVERIFY(QDir(c->folder().path()).mkdir(QStringLiteral("sub")));
        for (bool byEnter : {false, true}) {
            openWindow();
            save->txtSaveWav->clear();
            // insert puts text in at the cursor as a paste does, so the typed part lands right
            // behind the pasted one.
            save->txtSaveWav->insert(pasted);
            save->txtSaveWav->insert(typed);
            if (byEnter)
                QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
            else
                QTest::mouseClick(save->cmdSaveWav, Qt::LeftButton);
            const QString target = QDir(c->folder().path()).filePath(shown);
            QCOMPARE(readAll(target), Message);
            QCOMPARE(save->txtSaveWav->text(), shown);
            // Listing the folder catches a second file with a line break in its name, which
            // reading the target alone would miss.
            QCOMPARE(QDir(c->folder().path() + QStringLiteral("/sub")).entryList(QDir::Files),
                     QStringList{QStringLiteral("kept.wav")});
            // The next message, for the Enter way.
            QVERIFY(QFile::remove(target));
            c->folder().writeFile(ProgramFolder::IncomingFile, Message);
        }
    }

    // "~" is the home folder, as in a shell or the desktop's file dialogs;
    // it was looked for in the program folder, and the message refused
    // with "The folder does not exist".
    void tildeIsTheHomeFolder()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        openWindow();
        save->txtSaveWav->setText(QStringLiteral("~/kept"));
        const QByteArray oldHome = qgetenv("HOME");
        // HOME points to the temporary folder only while the key press is handled, which is when
        // the entry is resolved.
        qputenv("HOME", QFile::encodeName(home.path()));
        QTest::keyClick(save->txtSaveWav, Qt::Key_Return);
        // Restored before the checks, because a failing QCOMPARE returns at once and would leave
        // later tests with the wrong home folder.
        qputenv("HOME", oldHome);
        // "~/kept" has no dot, so Enter adds the extension here too.
        QCOMPARE(readAll(home.filePath(QStringLiteral("kept.Wav"))), Message);
        QVERIFY(!save->isVisible());
    }

    // Where a rename cannot move the file (another file system), it is
    // copied, flushed and only then deleted.
    void moveToAnotherFileSystem()
    {
        // On Linux /dev/shm is a file system in memory, normally a different one from the program
        // folder's, so a plain rename fails there. Qt replaces the XXXXXX with random characters.
        QTemporaryDir elsewhere(QStringLiteral("/dev/shm/kestra-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        openWindow();
        save->txtSaveWav->setText(elsewhere.filePath(QStringLiteral("across.wav")));
        QTest::mouseClick(save->cmdSaveWav, Qt::LeftButton);
        QCOMPARE(readAll(elsewhere.filePath(QStringLiteral("across.wav"))), Message);
        QVERIFY(!QFileInfo::exists(incoming()));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestSaveAs)
#include "test_saveas.moc"
