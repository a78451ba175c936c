// Start-up, the settings file and the first-run address prompt.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "core/ClientApp.h"
#include "core/FrmClient.h"
#include "core/FrmConerr.h"
#include "core/SettingsFile.h"
#include "core/Ui.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

// Each test builds its own program folder and, where the wire matters, its own FakeServer, so no
// test depends on another's settings file. Conditions are laid down before start(), which reads
// the settings file and, given an address, connects. Input goes in as real key and mouse events,
// and the tests call poll() by hand to bring the prompt and the save button up to date. The
// outcome is read from the widgets, the file on disk and the bytes the server received.
class TestStartUp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstItemOfLineOne_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("address");
        // The blank before the line end is the form the client itself saves, as
        // firstRunAsksSavesAndLogsIn checks, so this row is the round trip.
        QTest::newRow("as written") << QByteArray("alice@example.org \r\n") << "alice@example.org";
        QTest::newRow("blanks around")
            << QByteArray("   bob@example.org    \r\n") << "bob@example.org";
        // Outside quotes a comma ends the item, so ",extra" is dropped; the quoted row below keeps
        // its comma and loses only the quotes.
        QTest::newRow("comma cuts")
            << QByteArray("carol@example.org,extra\r\n") << "carol@example.org";
        QTest::newRow("quoted keeps comma")
            << QByteArray(" \"d,x@example.org\" \r\n") << "d,x@example.org";
        QTest::newRow("only line one")
            << QByteArray("eve@example.org \r\nmallory@example.org \r\n") << "eve@example.org";
        QTest::newRow("no line end") << QByteArray("frank@example.org") << "frank@example.org";
    }
    void firstItemOfLineOne()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, address);
        TempProgramFolder folder;
        folder.writeFile(ProgramFolder::SettingsFile, file);
        // readAddress gives an optional. An absent address becomes "?", which no row expects, so
        // it fails as a plain mismatch that shows the row's address.
        QCOMPARE(settingsfile::readAddress(folder.file(ProgramFolder::SettingsFile))
                     .value_or(QStringLiteral("?")),
                 address);
    }

    // The address is saved by Enter in the box or by a click on the button
    // that shows once something is typed.
    void firstRunAsksSavesAndLogsIn_data()
    {
        QTest::addColumn<bool>("byClick");
        QTest::newRow("enter") << false;
        QTest::newRow("click") << true;
    }
    // Follows the first run from an empty folder to the login: no connection before an address
    // exists, then the prompt, the typing, the save and at last the bytes on the wire.
    void firstRunAsksSavesAndLogsIn()
    {
        QFETCH(bool, byClick);
        FakeServer server;
        ClientFixture c(server.port());
        c.start();
        FrmClient& w = c.w();
        QVERIFY(w.isVisible());
        // Runs the event loop for a moment, so that a connection wrongly made at start-up would
        // have reached the server before the count is read.
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 0);

        // The prompt appears on a poll. The box is still empty here, so the save button stays
        // hidden until the poll after the typing.
        w.poll();
        QCOMPARE(w.Status->text(), QStringLiteral("Please Enter Your Complete Email Address"));
        QCOMPARE(ui::textColour(w.Status), ui::White);
        QVERIFY(!w.cmdAddresses->isEnabled());
        QVERIFY(!w.cmdSaveEmail->isVisible());

        // Typed in mixed case on purpose: the file, the context, the box and the login below must
        // all hold the lower-case form.
        QTest::keyClicks(w.txtYourEmail, QStringLiteral("Alice@Example.ORG"));
        w.poll();
        QVERIFY(w.cmdSaveEmail->isVisible());

        if (byClick)
            QTest::mouseClick(w.cmdSaveEmail, Qt::LeftButton);
        else
            QTest::keyClick(w.txtYourEmail, Qt::Key_Return);
        // Read straight after the key or click, with no wait: the file has to be written by the
        // time the event handler returns.
        QCOMPARE(c.folder().readFile(ProgramFolder::SettingsFile),
                 QByteArray("alice@example.org \r\n"));
        QCOMPARE(c.ctx().strYourEmail, QStringLiteral("alice@example.org"));
        QCOMPARE(w.txtYourEmail->text(), QStringLiteral("alice@example.org"));
        QVERIFY(!w.txtYourEmail->isEnabled());
        QVERIFY(!w.cmdSaveEmail->isVisible());
        QVERIFY(w.cmdAddresses->isEnabled());
        QCOMPARE(w.st.bytConnectCountdown, quint8(0)); // saving does not arm the watchdog

        QVERIFY(server.waitForBytes(18));
        QTest::qWait(50);
        QCOMPARE(server.received(), QByteArray("Lalice@example.org"));
        QCOMPARE(w.txtLinkstatus->text(), QStringLiteral("Connected to Voicemail Server #1"));
        QVERIFY(w.cmdDisconnect->isEnabled());
    }

    void laterRunReadsAddressAndConnects()
    {
        FakeServer server;
        ClientFixture c(server.port(), QStringLiteral("bob@example.org"));
        c.start();
        FrmClient& w = c.w();
        QCOMPARE(w.txtYourEmail->text(), QStringLiteral("bob@example.org"));
        QVERIFY(!w.txtYourEmail->isEnabled());
        // With a stored address, start-up arms the countdown at 20. It stays 0 when the address
        // was just saved by hand or when the connect call itself fails.
        QCOMPARE(w.st.bytConnectCountdown, quint8(20));
        QVERIFY(server.waitForBytes(16));
        QCOMPARE(server.received(), QByteArray("Lbob@example.org"));
    }

    // A settings file without a usable address is a first run again: the
    // box stays open and nothing connects.
    void unusableSettingsFileIsAFirstRun_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("one space") << QByteArray(" \r\n");
        // Line two holds a good address, but only line one counts, so this is as unusable as an
        // empty file.
        QTest::newRow("empty first line") << QByteArray("\r\nalice@example.org\r\n");
    }
    void unusableSettingsFileIsAFirstRun()
    {
        QFETCH(QByteArray, file);
        FakeServer server;
        ClientFixture c(server.port());
        // Written before start(), since that is when the file is read.
        c.folder().writeFile(ProgramFolder::SettingsFile, file);
        c.start();
        QVERIFY(c.w().txtYourEmail->isEnabled());
        c.w().poll();
        QCOMPARE(c.w().Status->text(), QStringLiteral("Please Enter Your Complete Email Address"));
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 0);
    }

    // A settings file that cannot be written: the user is told, the box
    // stays open and nothing connects.
    void settingsFileCannotBeWritten()
    {
        FakeServer server;
        ClientFixture c(server.port());
        // A directory under the settings file's name makes opening it for writing fail, even for
        // root, whom file permissions would not stop.
        QVERIFY(QDir().mkpath(c.folder().file(ProgramFolder::SettingsFile)));
        c.start();
        QTest::keyClicks(c.w().txtYourEmail, QStringLiteral("alice@example.org"));
        QTest::keyClick(c.w().txtYourEmail, Qt::Key_Return);
        QCOMPARE(linkStatusSentence(c.w()),
                 QStringLiteral("Cannot write ") + c.folder().file(ProgramFolder::SettingsFile));
        QVERIFY(c.w().txtYourEmail->isEnabled());
        // The address must not be taken over in memory either, or the client would go on with one
        // that the next start does not find.
        QCOMPARE(c.ctx().strYourEmail, QString());
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 0);
    }

    // One client per program folder: a second start on the same folder ends
    // before any window shows; another folder runs beside it.
    void oneInstancePerProgramFolder()
    {
        // The folders are declared before the apps, so they are destroyed after them: no client
        // outlives the folder it runs in.
        TempProgramFolder one;
        TempProgramFolder other;
        // KESTRA_HOME picks the folder, so it is set before each client that needs it is built.
        // `first` and `second` share one value, and `beside` gets another while `first` is still
        // running.
        qputenv("KESTRA_HOME", one.path().toLocal8Bit());
        ClientApp first;
        QVERIFY(first.start());
        ClientApp second;
        QVERIFY(!second.start());
        qputenv("KESTRA_HOME", other.path().toLocal8Bit());
        ClientApp beside;
        QVERIFY(beside.start());
        qunsetenv("KESTRA_HOME");
        QVERIFY(first.windows().frmClient().isVisible());
    }

    // A new address the wire cannot carry would log in with "?" in place of
    // the character, into the mailbox of every address that differs there
    // alone: saving it beeps, says why and stores nothing. A Latin-1 letter
    // is saved as it is.
    void addressOutsideLatin1_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("byClick");
        QTest::addColumn<bool>("saved");
        // U+0142, like U+0140 in the next row, lies above U+00FF, the last character Latin-1 can
        // hold.
        QTest::newRow("l with stroke, Enter")
            << QStringLiteral("a\u0142ice@x.org") << false << false;
        QTest::newRow("l with middle dot, click")
            << QStringLiteral("a\u0140ice@x.org") << true << false;
        // Saving lowers the case first, but U+0141 becomes U+0142, which is still outside Latin-1,
        // so it is refused as well.
        QTest::newRow("capital L with stroke, lowered")
            << QStringLiteral("A\u0141ICE@x.org") << false << false;
        QTest::newRow("Latin-1 letter") << QStringLiteral("\u00e9lise@x.org") << false << true;
    }
    void addressOutsideLatin1()
    {
        QFETCH(QString, address);
        QFETCH(bool, byClick);
        QFETCH(bool, saved);
        FakeServer server;
        ClientFixture c(server.port());
        c.start();
        FrmClient& w = c.w();
        // Typed, as a keyboard layout or an input method puts it in.
        w.txtYourEmail->insert(address);
        // The save button shows only after a poll has seen text in the box; without this the click
        // rows would have no visible button to press.
        w.poll();
        if (byClick)
            QTest::mouseClick(w.cmdSaveEmail, Qt::LeftButton);
        else
            QTest::keyClick(w.txtYourEmail, Qt::Key_Return);
        if (saved) {
            QCOMPARE(c.ctx().strYourEmail, address);
            // Latin-1 takes one byte for each character, so the 11 characters of the saved row
            // make 12 bytes with the "L". UTF-8 would make 13, as the accented letter needs two.
            QVERIFY(server.waitForBytes(1 + address.size()));
            QCOMPARE(server.received(), "L" + address.toLatin1());
            return;
        }
        const QString refusal = QStringLiteral("Address Not Saved: Western European Letters Only");
        QCOMPARE(w.Status->text(), refusal);
        QVERIFY(!QFileInfo::exists(c.folder().file(ProgramFolder::SettingsFile)));
        QCOMPARE(c.ctx().strYourEmail, QString());
        QVERIFY(w.txtYourEmail->isEnabled());
        // The box is still open, which normally brings up the prompt. Another poll must not
        // overwrite the reason for the refusal before the user has read it.
        w.poll();
        QCOMPARE(w.Status->text(), refusal);
        QVERIFY(w.cmdSaveEmail->isVisible());
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 0);
        // Corrected, the box is asked for again.
        QTest::keyClick(w.txtYourEmail, Qt::Key_Backspace);
        // An edit alone ends the refusal: the prompt is back on the next poll, with no second
        // attempt to save.
        w.poll();
        QCOMPARE(w.Status->text(), QStringLiteral("Please Enter Your Complete Email Address"));
    }

    void enterOnAnEmptyBoxStoresNothing()
    {
        FakeServer server;
        ClientFixture c(server.port());
        c.start();
        // Blanks alone count as an empty box, although something was typed and Enter was pressed.
        QTest::keyClicks(c.w().txtYourEmail, QStringLiteral("   "));
        QTest::keyClick(c.w().txtYourEmail, Qt::Key_Return);
        QVERIFY(!QFileInfo::exists(c.folder().file(ProgramFolder::SettingsFile)));
        QVERIFY(c.w().txtYourEmail->isEnabled());
        QTest::qWait(100);
        QCOMPARE(server.connectionCount(), 0);
    }

    // The connect call failing at start-up shows the connection-error
    // dialog, whose Close ends the program.
    void connectCallFailureAtStartUpShowsTheDialog()
    {
        ClientFixture c(closedLoopbackPort(), QStringLiteral("bob@example.org"));
        // Replaced before start(), which makes the connect call. Text that is no IP address makes
        // that call itself fail, which is a different case from a port where nobody listens.
        c.ctx().server.address = QStringLiteral("not an address");
        c.start();
        QVERIFY(!c.w().isVisible());
        FrmConerr& dialog = c.windows().frmConerr();
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connection Error"));
        QCOMPARE(c.w().st.bytConnectCountdown, quint8(0));
        QTest::mouseClick(dialog.Command1, Qt::LeftButton);
        // Exactly one end is counted, so Close must not end the program twice.
        QCOMPARE(c.ended(), 1);
    }

    void windowIsLaidOutAsDesigned()
    {
        ClientFixture c(closedLoopbackPort());
        c.start();
        FrmClient& w = c.w();
        QCOMPARE(w.windowTitle(), QStringLiteral("Kestra/Paging System"));
        QCOMPARE(w.size(), QSize(396, 425));
        QCOMPARE(w.txtInbox->geometry(), QRect(8, 224, 377, 108));
        QCOMPARE(w.cmdDisconnect->geometry(), QRect(8, 64, 65, 17));
        // Before a login the buttons that need the server or a message are off, and only Close
        // works. findChild goes by object name, so the widgets' object names must match this list;
        // QVERIFY2 prints the name of the button that fails.
        for (const char* name : {"cmdRecord", "cmdPreview", "cmdSend", "cmdRetrieve", "cmdPlay",
                                 "cmdSave", "cmdPage", "cmdReconnect", "cmdDisconnect"})
            QVERIFY2(!w.findChild<QPushButton*>(QLatin1String(name))->isEnabled(), name);
        QVERIFY(w.findChild<QPushButton*>(QStringLiteral("cmdClose"))->isEnabled());
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included here, after the class, or
// the test does not link.
KESTRA_CLIENT_TEST_MAIN(TestStartUp)
#include "test_startup.moc"
