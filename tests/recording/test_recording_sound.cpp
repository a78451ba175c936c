// A real recording through the sound server: speech played into the null
// sink is recorded from its monitor by the Record button and its countdown,
// checked with sox, then previewed through the sink.

#include "ClientFixture.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "audio/MultimediaControl.h"
#include "core/FrmClient.h"
#include "wire/Wire.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAll());
}
double field(const QString& text, const QString& name)
{
    const QRegularExpression re(QRegularExpression::escape(name) +
                                QStringLiteral("\\s*:\\s*([-0-9.]+)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}
} // namespace

class TestRecordingSound : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordLeftAloneThenPreview()
    {
        QTemporaryDir tmp;
        const QString speech = tmp.filePath(QStringLiteral("speech.wav"));
        run(QStringLiteral("espeak-ng"),
            {QStringLiteral("-w"), speech,
             QStringLiteral("Hello, this is a test message for the voice mail.")});
        QVERIFY(QFile::exists(speech));

        ClientFixture c(closedLoopbackPort(), QString(), true);
        FrmClient& w = c.w();
        w.show();
        w.st.strOutFile = c.folder().file(ProgramFolder::RecordingFile);
        w.cmdRecord->setEnabled(true);
        w.Timer1->start(1000);

        QTest::mouseClick(w.cmdRecord, Qt::LeftButton);
        QCOMPARE(w.st.intRecording, 1);
        QCOMPARE(w.MMControl1->mode(), int(MultimediaControl::ModeRecording));
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=spk"), speech});
        QTRY_COMPARE_WITH_TIMEOUT(w.labTime->text(), QStringLiteral("Time Remaining:15 Seconds"),
                                  3000);
        QTRY_COMPARE_WITH_TIMEOUT(w.st.intRecording, 0, 18000);
        player.waitForFinished(5000);
        QVERIFY(w.cmdPreview->isEnabled());
        QVERIFY(w.MMControl1->mode() != MultimediaControl::ModeRecording);

        const QString file = c.folder().file(ProgramFolder::RecordingFile);
        const QString info = run(QStringLiteral("soxi"), {file});
        QVERIFY2(info.contains(QStringLiteral("Sample Rate    : 11025")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("Channels       : 1")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("16-bit Signed Integer PCM")), qPrintable(info));
        const double seconds = run(QStringLiteral("soxi"), {QStringLiteral("-D"), file}).toDouble();
        QVERIFY2(seconds > 13.5 && seconds < 15.8, qPrintable(QString::number(seconds)));
        const QString stat =
            run(QStringLiteral("sox"), {file, QStringLiteral("-n"), QStringLiteral("stat")});
        QVERIFY2(field(stat, QStringLiteral("RMS     amplitude")) > 0.005, qPrintable(stat));

        // Preview really plays: the control reads 526 while the status says so.
        int modeDuring = 0;
        QString statusDuring;
        QTimer::singleShot(500, this, [&] {
            modeDuring = w.MMControl1->mode();
            statusDuring = w.Status->text();
        });
        QTest::mouseClick(w.cmdPreview, Qt::LeftButton);
        QCOMPARE(modeDuring, int(MultimediaControl::ModePlaying));
        QCOMPARE(statusDuring, QStringLiteral("Previewing..."));
        QVERIFY(w.MMControl1->mode() != MultimediaControl::ModePlaying);
        QVERIFY(w.cmdRecord->isEnabled());
        // No link here, so nothing to disconnect comes back.
        QVERIFY(!w.cmdDisconnect->isEnabled());
    }

    // The preview runs on the press of its button and plays to its end; the
    // button, released meanwhile, is drawn up again afterwards (it used to
    // take its press only once the preview was over, and stayed down).
    void previewButtonComesUpAfterThePreview()
    {
        ClientFixture c(closedLoopbackPort(), QString(), true);
        FrmClient& w = c.w();
        w.show();
        c.folder().writeFile(ProgramFolder::RecordingFile,
                             c.folder().readFile(QStringLiteral("Newmail.wav")));
        w.cmdPreview->setEnabled(true);
        bool downWhilePlaying = false;
        QObject scope; // ends the connection before the locals go
        connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (mode != MultimediaControl::ModePlaying) return;
            QTimer::singleShot(50, w.cmdPreview, [&] {
                downWhilePlaying = w.cmdPreview->isDown();
                QTest::mouseRelease(w.cmdPreview, Qt::LeftButton);
            });
        });
        QTest::mousePress(w.cmdPreview, Qt::LeftButton);
        QVERIFY(w.MMControl1->mode() != MultimediaControl::ModePlaying);
        QVERIFY(downWhilePlaying);
        QVERIFY(!w.cmdPreview->isDown());
    }

    // Record pressed while a link prompt plays (Hostoff as the server closes
    // the link, Inuse as a connect is refused): the recording takes the
    // control from the prompt and is not discarded when the prompt's wait
    // ends; Stop writes it.
    void recordPressedWhileAPromptPlays_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("Hostoff on close") << true << "Hostoff.wav";
        QTest::newRow("Inuse on refusal") << false << "Inuse.wav";
    }
    void recordPressedWhileAPromptPlays()
    {
        QFETCH(bool, serverCloses);
        QFETCH(QString, prompt);
        FakeServer server;
        server.onData = [&server](int i, const QByteArray&) { server.closeConnection(i); };
        ClientFixture c(serverCloses ? server.port() : closedLoopbackPort(),
                        QStringLiteral("bob@example.org"));
        FrmClient& w = c.w();
        c.folder().writeFile(ProgramFolder::RecordingFile, "an earlier recording");
        bool pressed = false;
        QObject scope; // ends the connection before `pressed` goes
        connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (pressed || mode != MultimediaControl::ModePlaying ||
                !w.MMControl1->fileName().endsWith(prompt))
                return;
            pressed = true;
            QTimer::singleShot(0, w.cmdRecord, [&] {
                w.cmdRecord->setEnabled(true);
                QTest::mouseClick(w.cmdRecord, Qt::LeftButton);
            });
        });
        c.start();
        QTRY_VERIFY_WITH_TIMEOUT(pressed && w.st.intRecording == 1, 5000);
        // Past the end of the prompt's wait, the recording still runs.
        QTest::qWait(1500);
        QCOMPARE(w.MMControl1->mode(), int(MultimediaControl::ModeRecording));
        QCOMPARE(w.cmdRecord->text(), QStringLiteral("Stop Recording"));
        QTest::mouseClick(w.cmdRecord, Qt::LeftButton);
        QCOMPARE(w.st.intRecording, 0);
        const QString file = c.folder().file(ProgramFolder::RecordingFile);
        const double seconds = run(QStringLiteral("soxi"), {QStringLiteral("-D"), file}).toDouble();
        QVERIFY2(seconds > 1.0, qPrintable(QString::number(seconds)));
    }

    // A prompt that takes the control while a recording runs (Hostoff as the
    // server closes the link, Nonew as a login reply arrives) ends the
    // recording where it is, and the window says so at once: the user must
    // not speak on into a recording that is no more and send it as whole.
    void promptDuringARecordingEndsItVisibly_data()
    {
        QTest::addColumn<bool>("serverCloses");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("Hostoff on close") << true << "Hostoff.wav";
        QTest::newRow("Nonew on login reply") << false << "Nonew.wav";
    }
    void promptDuringARecordingEndsItVisibly()
    {
        QFETCH(bool, serverCloses);
        QFETCH(QString, prompt);
        FakeServer server;
        ClientFixture c(server.port(), QStringLiteral("bob@example.org"));
        FrmClient& w = c.w();
        c.start();
        QVERIFY(server.waitForBytes(1));
        w.cmdRecord->setEnabled(true);
        QTest::mouseClick(w.cmdRecord, Qt::LeftButton);
        QCOMPARE(w.MMControl1->mode(), int(MultimediaControl::ModeRecording));
        QTRY_VERIFY_WITH_TIMEOUT(w.labTime->text().startsWith(QStringLiteral("Time Remaining")),
                                 3000);
        QTest::qWait(1500);

        struct Seen {
            bool taken = false;
            int recording = -1;
            QString caption, clock, status;
            bool previewOn = false;
        } seen;
        QObject scope; // ends the connection before `seen` goes
        connect(w.MMControl1, &MultimediaControl::modeChanged, &scope, [&](int mode) {
            if (seen.taken || mode != MultimediaControl::ModePlaying ||
                !w.MMControl1->fileName().endsWith(prompt))
                return;
            seen = {true,
                    w.st.intRecording,
                    w.cmdRecord->text(),
                    w.labTime->text(),
                    w.Status->text(),
                    w.cmdPreview->isEnabled()};
        });
        if (serverCloses)
            server.closeConnection();
        else
            server.send(QByteArray("        0") + wire::NoMessagesMarker);
        QTRY_VERIFY_WITH_TIMEOUT(seen.taken, 5000);
        QCOMPARE(seen.recording, 0);
        QCOMPARE(seen.caption, QStringLiteral("Record Message"));
        QVERIFY2(!seen.clock.startsWith(QStringLiteral("Time Remaining")), qPrintable(seen.clock));
        QVERIFY2(seen.status.startsWith(QStringLiteral("Recording Cut Short After ")),
                 qPrintable(seen.status));
        QVERIFY(seen.previewOn);

        // Later ticks and polls neither bring the countdown back nor take
        // the word away before the user acts.
        QTest::qWait(2500);
        QCOMPARE(w.st.intRecording, 0);
        QVERIFY(!w.labTime->text().startsWith(QStringLiteral("Time Remaining")));
        QVERIFY2(w.Status->text().startsWith(QStringLiteral("Recording Cut Short After ")),
                 qPrintable(w.Status->text()));
        const QString file = c.folder().file(ProgramFolder::RecordingFile);
        const double seconds = run(QStringLiteral("soxi"), {QStringLiteral("-D"), file}).toDouble();
        QVERIFY2(seconds > 1.5 && seconds < 5.0, qPrintable(QString::number(seconds)));
        QVERIFY2(seen.status.contains(QString::number(int(seconds))), qPrintable(seen.status));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestRecordingSound)
#include "test_recording_sound.moc"
