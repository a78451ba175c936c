// Record, countdown, preview and replay on the main window: which controls
// each operation locks and gives back, and what the status line shows.

#include "ClientFixture.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "audio/MultimediaControl.h"
#include "core/FrmClient.h"
#include "core/Ui.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {
// Control name -> enabled, for the controls recording and replay touch.
using States = QMap<QString, bool>;
const QStringList Watched{QStringLiteral("cmdRecord"),     QStringLiteral("cmdPreview"),
                          QStringLiteral("cmdPlay"),       QStringLiteral("cmdRetrieve"),
                          QStringLiteral("cmdSave"),       QStringLiteral("cmdPage"),
                          QStringLiteral("cmdDisconnect"), QStringLiteral("txtInbox"),
                          QStringLiteral("txtRecipient"),  QStringLiteral("cmdSend")};

States statesOf(FrmClient& w)
{
    States s;
    for (const QString& name : Watched)
        s[name] = w.findChild<QWidget*>(name)->isEnabled();
    return s;
}
States allEnabled()
{
    States s;
    for (const QString& name : Watched)
        s[name] = true;
    return s;
}
States with(States s, std::initializer_list<const char*> disabled)
{
    for (const char* name : disabled)
        s[QLatin1String(name)] = false;
    return s;
}
} // namespace

class TestRecorder : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeServer> server;
    std::unique_ptr<ClientFixture> c;

    FrmClient& w() { return c->w(); }
    void press(QPushButton* b, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(b, button);
        QTest::mouseRelease(b, button);
    }

private Q_SLOTS:
    void init()
    {
        // Logged in on a live link, so the controls that need it come back.
        server = std::make_unique<FakeServer>();
        c = std::make_unique<ClientFixture>(server->port(), QStringLiteral("bob@example.org"));
        c->start();
        w().Timer1->stop();
        w().Timer2->stop();
        QVERIFY(QTest::qWaitFor([this] { return w().cmdDisconnect->isEnabled(); }));
        w().st.intLoggedIn = 1;
        w().st.strOutFile = c->folder().file(ProgramFolder::RecordingFile);
        for (const QString& name : Watched)
            w().findChild<QWidget*>(name)->setEnabled(true);
    }
    void cleanup()
    {
        c.reset();
        server.reset();
    }

    // The table of control states after each operation.
    void controlsAfterEachOperation_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<States>("expected");
        QTest::newRow("record start")
            << "start"
            << with(allEnabled(), {"txtInbox", "cmdPreview", "cmdRetrieve", "cmdPlay", "cmdPage",
                                   "cmdDisconnect", "cmdSend"});
        // Send comes back through the poll (see sendLockedWhileRecording).
        QTest::newRow("record stop")
            << "stop" << with(allEnabled(), {"cmdRetrieve", "cmdPlay", "cmdSend"});
        QTest::newRow("auto stop")
            << "auto" << with(allEnabled(), {"cmdRetrieve", "cmdPlay", "cmdSend"});
        QTest::newRow("preview") << "preview" << allEnabled();
        QTest::newRow("replay") << "replay" << with(allEnabled(), {"cmdPreview"});
        QTest::newRow("replay, no file") << "replay-nofile" << with(allEnabled(), {"cmdPreview"});
    }
    void controlsAfterEachOperation()
    {
        QFETCH(QString, operation);
        QFETCH(States, expected);
        c->folder().writeFile(ProgramFolder::IncomingFile,
                              c->folder().readFile(QStringLiteral("Nonew.wav")));
        if (operation == QLatin1String("start")) {
            press(w().cmdRecord);
            QCOMPARE(w().cmdRecord->text(), QStringLiteral("Stop Recording"));
        } else if (operation == QLatin1String("stop")) {
            press(w().cmdRecord);
            press(w().cmdRecord);
            QCOMPARE(w().cmdRecord->text(), QStringLiteral("Record Message"));
        } else if (operation == QLatin1String("auto")) {
            press(w().cmdRecord);
            for (int i = 0; i < 15; ++i)
                w().tick();
            QCOMPARE(w().st.intRecording, 0);
        } else if (operation == QLatin1String("preview")) {
            press(w().cmdPreview);
        } else {
            if (operation == QLatin1String("replay-nofile"))
                QFile::remove(c->folder().file(ProgramFolder::IncomingFile));
            QTest::mouseClick(w().cmdPlay, Qt::LeftButton);
            QCOMPARE(w().Status->text(), QString());
            QCOMPARE(ui::textColour(w().Status), ui::Black);
        }
        QCOMPARE(statesOf(w()), expected);
    }

    // Preview locks Page, Record and Disconnect while the recording plays
    // and gives them back at its end.
    void previewLocksThreeControlsWhilePlaying()
    {
        c->folder().writeFile(ProgramFolder::RecordingFile,
                              c->folder().readFile(QStringLiteral("Nonew.wav")));
        States during;
        QObject scope; // ends the connection before `during` goes
        connect(w().MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (mode == MultimediaControl::ModePlaying) during = statesOf(w());
        });
        press(w().cmdPreview);
        QCOMPARE(during, with(allEnabled(), {"cmdPage", "cmdRecord", "cmdDisconnect"}));
        QCOMPARE(statesOf(w()), allEnabled());
    }

    // The link lost while a replay or a preview plays, or while a recording
    // is made: the controls that need the link stay off, the others come
    // back. (A Pager button offered on a dead link would arm the switch to
    // the pager for the next link's close.)
    void linkLostWhileSoundPlays_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("replay") << "replay";
        QTest::newRow("preview") << "preview";
        QTest::newRow("recording, then its stop") << "record";
    }
    void linkLostWhileSoundPlays()
    {
        QFETCH(QString, operation);
        const QByteArray sound = c->folder().readFile(QStringLiteral("Nonew.wav"));
        c->folder().writeFile(ProgramFolder::IncomingFile, sound);
        c->folder().writeFile(ProgramFolder::RecordingFile, sound);
        bool closed = false;
        QObject scope; // ends the connection before `closed` goes
        connect(w().MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (closed || mode != MultimediaControl::ModePlaying) return;
            closed = true;
            server->closeConnection();
            QTest::qWait(200);
        });
        if (operation == QLatin1String("replay")) {
            QTest::mouseClick(w().cmdPlay, Qt::LeftButton);
        } else if (operation == QLatin1String("preview")) {
            press(w().cmdPreview);
        } else {
            press(w().cmdRecord);
            closed = true;
            server->closeConnection();
            QTRY_COMPARE(w().txtLinkstatus->text(), QStringLiteral("Server Offline"));
            press(w().cmdRecord);
        }
        QCOMPARE(w().txtLinkstatus->text(), QStringLiteral("Server Offline"));
        for (const char* off : {"cmdPage", "cmdDisconnect", "cmdRetrieve"})
            QVERIFY2(!statesOf(w())[QLatin1String(off)], off);
        QVERIFY(w().cmdRecord->isEnabled());
        // Pager, however it came to be offered, arms nothing on a dead link.
        w().cmdPage->setEnabled(true);
        QTest::mouseClick(w().cmdPage, Qt::LeftButton);
        QCOMPARE(w().st.intPagerSwitch, 0);
        QVERIFY(!w().ctx.blnPagerMode);
    }

    // A new recording deletes the last one at its start, and Send, offered
    // for that one, would then fail and give Preview back while recording
    // (whose press would end the recording there). Send is off until the
    // recording is stopped; the poll then offers it for the new one.
    void sendLockedWhileRecording()
    {
        w().txtRecipient->setText(QStringLiteral("ann@example.org"));
        press(w().cmdRecord);
        press(w().cmdRecord);
        w().poll();
        QVERIFY(w().cmdSend->isEnabled());

        press(w().cmdRecord);
        w().poll();
        QVERIFY(!w().cmdSend->isEnabled());
        QTest::mouseClick(w().cmdSend, Qt::LeftButton);
        QVERIFY(!w().cmdPreview->isEnabled());
        QCOMPARE(w().st.intRecording, 1);

        press(w().cmdRecord);
        w().poll();
        QVERIFY(w().cmdSend->isEnabled());
    }

    // The countdown shows 15 down to 1; the tick that shows 1 stops the
    // recording and the next shows the clock again.
    void countdownStopsAtTheLimit()
    {
        press(w().cmdRecord);
        QStringList captions;
        for (int i = 0; i < 15; ++i) {
            w().tick();
            captions << w().labTime->text();
            if (i < 14) {
                QCOMPARE(w().Status->text(), QStringLiteral("Recording in progress..."));
                QCOMPARE(w().st.intRecording, 1);
            }
        }
        QCOMPARE(captions.first(), QStringLiteral("Time Remaining:15 Seconds"));
        QCOMPARE(captions.last(), QStringLiteral("Time Remaining:1 Seconds"));
        QCOMPARE(w().st.intRecording, 0);
        w().tick();
        QVERIFY(!w().labTime->text().startsWith(QStringLiteral("Time Remaining")));

        // An early stop abandons the countdown; the next starts at 15 again.
        press(w().cmdRecord);
        w().tick();
        w().tick();
        press(w().cmdRecord);
        press(w().cmdRecord);
        w().tick();
        QCOMPARE(w().labTime->text(), QStringLiteral("Time Remaining:15 Seconds"));
        press(w().cmdRecord);
    }

    // Record and Preview answer any mouse button and never the keyboard;
    // Replay answers a click by keyboard too, and only a mouse press shows
    // "Playing...".
    void mouseAndKeyboard()
    {
        QTest::keyClick(w().cmdRecord, Qt::Key_Space);
        QCOMPARE(w().st.intRecording, 0);
        press(w().cmdRecord, Qt::RightButton);
        QCOMPARE(w().st.intRecording, 1);
        press(w().cmdRecord, Qt::MiddleButton);
        QCOMPARE(w().st.intRecording, 0);

        w().setStatus(QStringLiteral("before"));
        QTest::keyClick(w().cmdPreview, Qt::Key_Space);
        QCOMPARE(w().Status->text(), QStringLiteral("before"));
        press(w().cmdPreview, Qt::RightButton);
        QCOMPARE(w().Status->text(), QStringLiteral("Previewing..."));
        QCOMPARE(ui::textColour(w().Status), ui::Yellow);

        w().cmdPlay->setEnabled(true); // a recording does not give Replay back
        QTest::keyClick(w().cmdPlay, Qt::Key_Space);
        QVERIFY(!w().cmdPreview->isEnabled()); // the replay ran
        QCOMPARE(w().Status->text(), QString());
        QTest::mousePress(w().cmdPlay, Qt::LeftButton);
        QCOMPARE(w().Status->text(), QStringLiteral("Playing..."));
        QCOMPARE(ui::textColour(w().Status), ui::Green);
        QTest::mouseRelease(w().cmdPlay, Qt::LeftButton);
        QCOMPARE(w().Status->text(), QString());
    }

    // Every "*.Dat" of the folder goes, in any letter case; nothing else.
    void recordingDeletesEveryDatFile()
    {
        for (const char* name : {"Msg.Dat", "old.dat", "OTHER.DAT"})
            c->folder().writeFile(QLatin1String(name), "x");
        c->folder().writeFile(QStringLiteral("keep.wav"), "x");
        press(w().cmdRecord);
        QDir folder(c->folder().path());
        QCOMPARE(folder.entryList({QStringLiteral("*.dat")}, QDir::Files), QStringList());
        QVERIFY(folder.exists(QStringLiteral("keep.wav")));
        press(w().cmdRecord);
    }
};

KESTRA_CLIENT_TEST_MAIN(TestRecorder)
#include "test_recorder.moc"
