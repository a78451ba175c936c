// A sound server that stops answering must not freeze the program. Qt's
// sound backend waits without limit for the server to start a stream; the
// sound stack starts its devices on a thread of its own with a deadline, so
// Play and Record return, as not started, and once the server answers again
// sound works as before. A server that pauses for a moment in the middle of
// a sound does not cut it short.
//
// The test stalls a sound daemon of its own (SIGSTOP) once a first sound has
// connected the stack to it.

#include "ClientTestMain.h"
#include "TempProgramFolder.h"
#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"
#include "audio/WaveFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

class TestStalledServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        // Before anything touches the sound stack: its connection is made
        // once, to the server these name.
        QProcess up;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRA_PULSE_DIR"), m_runtime.path());
        up.setProcessEnvironment(env);
        up.start(QString::fromLocal8Bit(qgetenv("KESTRA_PULSE_UP")), {});
        QVERIFY(up.waitForFinished(30000));
        QCOMPARE(up.exitCode(), 0);
        const QString exports = QString::fromLocal8Bit(up.readAllStandardOutput());
        for (const char* name : {"XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH"}) {
            const QRegularExpressionMatch m =
                QRegularExpression(QLatin1String(name) + QStringLiteral("='([^']*)'"))
                    .match(exports);
            QVERIFY2(m.hasMatch(), qPrintable(exports));
            qputenv(name, m.captured(1).toLocal8Bit());
        }
        QFile pid(QString::fromLocal8Bit(qgetenv("PULSE_RUNTIME_PATH")) + QStringLiteral("/pid"));
        QVERIFY(pid.open(QIODevice::ReadOnly));
        m_daemon = pid.readAll().trimmed().toInt();
        QVERIFY(m_daemon > 0);
        // Should this test be killed while the daemon is stopped, the
        // daemon is resumed and ended all the same.
        QVERIFY(QProcess::startDetached(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("while kill -0 $0 2>/dev/null; do sleep 1; done; "
                            "kill -CONT $1; kill $1"),
             QString::number(QCoreApplication::applicationPid()), QString::number(m_daemon)}));
    }

    void cleanupTestCase()
    {
        if (m_daemon <= 0) return;
        ::kill(m_daemon, SIGCONT);
        ::kill(m_daemon, SIGTERM);
    }

    void cleanup()
    {
        if (m_daemon > 0) ::kill(m_daemon, SIGCONT);
    }

    void playAndRecordReturnWhileTheServerIsStalled_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("mode");
        QTest::newRow("play") << QStringLiteral("Play") << MultimediaControl::ModePlaying;
        QTest::newRow("record") << QStringLiteral("Record") << MultimediaControl::ModeRecording;
    }

    void playAndRecordReturnWhileTheServerIsStalled()
    {
        QFETCH(QString, command);
        QFETCH(int, mode);
        TempProgramFolder home(true);
        const QString prompt = home.file(QStringLiteral("Nonew.wav"));
        const QString recording = home.file(QStringLiteral("Msg.Dat"));
        const QString file = command == QLatin1String("Play") ? prompt : recording;

        MultimediaControl mm;
        // Heard in full: the stack is loaded and connected to the server.
        playPrompt(mm, prompt);

        QCOMPARE(::kill(m_daemon, SIGSTOP), 0);
        mm.openWaveFile(file);
        mm.setCommand(command);
        QCOMPARE(mm.mode(), MultimediaControl::ModeStopped);
        mm.setCommand(QStringLiteral("Close"));
        QCOMPARE(::kill(m_daemon, SIGCONT), 0);

        // The server answers again: a new device starts and runs to its end.
        mm.openWaveFile(file);
        mm.setCommand(command);
        QCOMPARE(mm.mode(), mode);
        if (mode == MultimediaControl::ModePlaying) {
            QTRY_VERIFY_WITH_TIMEOUT(mm.mode() == MultimediaControl::ModeStopped, 10000);
        } else {
            QTest::qWait(300);
            mm.setCommand(QStringLiteral("Save"));
            QFile saved(recording);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const std::optional<WaveFile> wave = WaveFile::parse(saved.readAll());
            QVERIFY(wave);
            QVERIFY(wave->dataSize > 0);
        }
        mm.setCommand(QStringLiteral("Close"));
    }

    // The server pauses in the middle of a prompt and goes on: once it
    // catches up, the prompt's stream runs dry for a moment, and that must
    // not count as the prompt's end. The prompt is heard to its end.
    void aServerPauseMidSoundDoesNotCutThePrompt()
    {
        TempProgramFolder home(true);
        const QString prompt = home.file(QStringLiteral("Wm1time.reg"));
        QFile file(prompt);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<WaveFile> wave = WaveFile::parse(file.readAll());
        QVERIFY(wave);
        const qint64 length = qint64(wave->dataSize) * 1000 /
                              (wave->format.sampleRate() * wave->format.bytesPerFrame());
        QVERIFY(length > 1500);

        MultimediaControl mm;
        playPrompt(mm, home.file(QStringLiteral("Nonew.wav"))); // stack loaded and connected
        QTimer::singleShot(500, this, [this] { ::kill(m_daemon, SIGSTOP); });
        QTimer::singleShot(1000, this, [this] { ::kill(m_daemon, SIGCONT); });
        QElapsedTimer clock;
        clock.start();
        playPrompt(mm, prompt);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= length,
                 qPrintable(QStringLiteral("returned after %1 ms of %2").arg(elapsed).arg(length)));
        QCOMPARE(mm.mode(), MultimediaControl::ModeNotOpen);
    }

private:
    QTemporaryDir m_runtime;
    pid_t m_daemon = 0;
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestStalledServer)
#include "test_stalled_server.moc"
