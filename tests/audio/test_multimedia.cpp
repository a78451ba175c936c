// The multimedia control against the real sound server: a PulseAudio daemon
// with a null sink "spk" and a virtual source "mic" on its monitor, so what
// is played can be recorded back (scripts/pulse-up.sh starts it).

#include "ClientTestMain.h"
#include "WaveBytes.h"
#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"
#include "audio/WaveFile.h"

#include "TempProgramFolder.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) return QStringLiteral("<%1 did not finish>").arg(program);
    return QString::fromLocal8Bit(p.readAll()).trimmed();
}

qint64 durationMs(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray bytes = f.readAll();
    const auto wave = WaveFile::parse(bytes);
    return wave ? wave->format.durationForBytes(qint32(wave->dataSize)) / 1000 : -1;
}

double rmsAmplitude(const QString& path)
{
    const QString stat =
        run(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")});
    const auto m =
        QRegularExpression(QStringLiteral(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))")).match(stat);
    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
}

// Two seconds of a 440 Hz tone, 8-bit stereo at 8 kHz: a format unlike the
// prompts'.
QByteArray toneFile()
{
    QByteArray samples;
    for (int i = 0; i < 16000; ++i) {
        const char v = char(128 + int(100 * std::sin(2 * M_PI * 440 * i / 8000.0)));
        samples.append(v).append(v);
    }
    return wavebytes::pcmFile(2, 8000, 8, samples);
}

void openFor(MultimediaControl& mm, const QString& path, const QString& deviceType = "WaveAudio")
{
    mm.setNotify(false);
    mm.setWait(true);
    mm.setShareable(false);
    mm.setDeviceType(deviceType);
    mm.setFileName(path);
    mm.setCommand(QStringLiteral("Open"));
}

} // namespace

class TestMultimedia : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        const auto hasDevice = [](const QList<QAudioDevice>& devices, const char* id) {
            for (const QAudioDevice& d : devices) {
                if (d.id() == id) return true;
            }
            return false;
        };
        QVERIFY2(hasDevice(QMediaDevices::audioOutputs(), "spk") &&
                     hasDevice(QMediaDevices::audioInputs(), "mic"),
                 "PulseAudio with sink \"spk\" and source \"mic\" is not reachable: "
                 "start it with eval \"$(scripts/pulse-up.sh)\" (scripts/test.sh does)");
        for (const char* tool : {"sox", "soxi", "paplay", "pactl", "espeak-ng"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
    }

    // Mode goes 525 (open), 526 for as long as the sound plays, 525 when it
    // has ended, 524 at Close; the playback waits for all of it.
    void promptPlaysToItsEnd_data()
    {
        QTest::addColumn<QString>("shareName"); // a delivered prompt, or empty for the tone
        QTest::addColumn<QString>("name");      // what it is called in the program folder
        QTest::newRow("prompt") << "Nonew.wav"
                                << "Nonew.wav";
        QTest::newRow("welcome, a wave file named .reg") << "Wm1time.reg"
                                                         << "Wm1time.reg";
        QTest::newRow("recording file name") << "Newmail.wav"
                                             << "Msg.Dat";
        QTest::newRow("8-bit stereo 8 kHz") << ""
                                            << "Tone.wav";
    }
    void promptPlaysToItsEnd()
    {
        QFETCH(QString, shareName);
        QFETCH(QString, name);
        TempProgramFolder home(true);
        if (shareName.isEmpty())
            home.writeFile(name, toneFile());
        else
            home.writeFile(name, home.readFile(shareName));
        const QString path = home.file(name);
        const qint64 length = durationMs(path);
        QVERIFY(length > 500);

        MultimediaControl mm;
        QList<int> modes;
        connect(&mm, &MultimediaControl::modeChanged, this, [&](int m) { modes.append(m); });
        int modeMidway = 0;
        QTimer::singleShot(int(length / 2), this, [&] { modeMidway = mm.mode(); });
        QElapsedTimer clock;
        clock.start();
        playPrompt(mm, path);
        const qint64 elapsed = clock.elapsed();

        QCOMPARE(modeMidway, MultimediaControl::ModePlaying);
        QCOMPARE(modes, (QList<int>{525, 526, 525, 524}));
        QVERIFY2(elapsed >= length * 8 / 10,
                 qPrintable(QStringLiteral("returned after %1 ms of %2").arg(elapsed).arg(length)));
    }

    // Whatever cannot be played never reads 526, so the playback returns at
    // once and leaves the control closed.
    void unplayableReturnsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<QString>("deviceType");
        const QByteArray silence = wavebytes::pcmFile(1, 11025, 16, {});
        QTest::newRow("missing file") << QByteArray() << "WaveAudio";
        QTest::newRow("empty file") << QByteArray("") << "WaveAudio";
        QTest::newRow("text file") << QByteArray("not a sound\r\n") << "WaveAudio";
        QTest::newRow("header cut short") << toneFile().left(30) << "WaveAudio";
        QTest::newRow("no samples") << silence << "WaveAudio";
        QTest::newRow("other device type") << toneFile() << "CDAudio";
    }
    void unplayableReturnsAtOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, deviceType);
        TempProgramFolder home;
        if (!content.isNull()) home.writeFile("Incoming.Wav", content);

        MultimediaControl mm;
        QSignalSpy modes(&mm, &MultimediaControl::modeChanged);
        // playPrompt always asks for wave audio: drive the words directly for
        // the row's device type, then play the file as a prompt too.
        openFor(mm, home.file("Incoming.Wav"), deviceType);
        mm.setCommand("Play");
        QVERIFY(mm.mode() != MultimediaControl::ModePlaying);
        mm.setCommand("Close");
        if (deviceType == "WaveAudio") playPrompt(mm, home.file("Incoming.Wav"));
        for (const auto& args : modes)
            QVERIFY(args.at(0).toInt() != MultimediaControl::ModePlaying);
        QCOMPARE(mm.mode(), MultimediaControl::ModeNotOpen);
    }

    // A file past the size cap is refused at Open rather than read into
    // memory; one at the cap opens.
    void sizeCapAtOpen_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("mode");
        QTest::newRow("at the cap")
            << MultimediaControl::MaxFileBytes << int(MultimediaControl::ModeStopped);
        QTest::newRow("one byte over")
            << MultimediaControl::MaxFileBytes + 1 << int(MultimediaControl::ModeNotOpen);
    }
    void sizeCapAtOpen()
    {
        QFETCH(qint64, size);
        QFETCH(int, mode);
        TempProgramFolder home;
        home.writeFile("Incoming.Wav", toneFile());
        QFile file(home.file("Incoming.Wav"));
        QVERIFY(file.resize(size));
        MultimediaControl mm;
        openFor(mm, home.file("Incoming.Wav"), "WaveAudio");
        QCOMPARE(mm.mode(), mode);
    }

    // A device that takes the samples but never plays them (a suspended
    // sink) must not hold the playback forever: it ends at the sound's
    // length plus a margin.
    void stalledDeviceEndsPlayback()
    {
        TempProgramFolder home(true);
        const auto resume = [] { run("pactl", {"suspend-sink", "spk", "0"}); };
        const auto guard = qScopeGuard(resume);
        QCOMPARE(run("pactl", {"suspend-sink", "spk", "1"}), QString());
        // Should the stall not be caught, the sink comes back and the wait
        // ends anyway, well after the margin, so the test fails, not hangs.
        QTimer::singleShot(10000, this, resume);
        MultimediaControl mm;
        QSignalSpy modes(&mm, &MultimediaControl::modeChanged);
        QElapsedTimer clock;
        clock.start();
        playPrompt(mm, home.file("Nonew.wav"));
        const qint64 elapsed = clock.elapsed();

        QVERIFY2(elapsed < 9000, qPrintable(QString("returned after %1 ms").arg(elapsed)));
        QCOMPARE(modes.count(), 4); // open, playing, stopped, closed
        QCOMPARE(mm.mode(), MultimediaControl::ModeNotOpen);
    }

    // A handler that runs during a playback starts another on the same
    // control: the newer sound replaces the older, both playbacks return, the
    // inner one first, and the control ends closed.
    void nestedPlayback_data()
    {
        QTest::addColumn<QString>("inner");
        QTest::newRow("another prompt") << "Nonew.wav";
        QTest::newRow("missing file") << "Missing.wav";
    }
    void nestedPlayback()
    {
        QFETCH(QString, inner);
        TempProgramFolder home(true);
        MultimediaControl mm;
        QElapsedTimer clock;
        clock.start();
        qint64 innerStart = -1, innerEnd = -1;
        QTimer::singleShot(300, this, [&] {
            innerStart = clock.elapsed();
            playPrompt(mm, home.file(inner));
            innerEnd = clock.elapsed();
        });
        playPrompt(mm, home.file("Wm1time.reg"));
        const qint64 outerEnd = clock.elapsed();

        QVERIFY(innerStart >= 0 && innerEnd >= innerStart);
        QVERIFY(innerEnd <= outerEnd);
        const qint64 innerLength = durationMs(home.file(inner));
        if (innerLength > 0) QVERIFY(innerEnd - innerStart >= innerLength * 8 / 10);
        QCOMPARE(mm.mode(), MultimediaControl::ModeNotOpen);
    }

    // Speech played into the sink while recording from the source ends up in
    // the saved file: a standard RIFF PCM wave, mono 16-bit 11025 Hz, as long
    // as the recording ran, not silent, and playable again.
    void recordingHoldsTheSound_data()
    {
        QTest::addColumn<bool>("ownPlayback"); // played by a second control, else by paplay
        QTest::newRow("speech from paplay") << false;
        QTest::newRow("speech from prompt playback") << true;
    }
    void recordingHoldsTheSound()
    {
        QFETCH(bool, ownPlayback);
        TempProgramFolder home;
        const QString speech = home.file("speech.wav");
        QCOMPARE(run("espeak-ng", {"-w", speech, "This is a recorded voice message for the test."}),
                 QString());
        const QString msg = home.file("Msg.Dat");

        MultimediaControl recorder;
        openFor(recorder, msg);
        QCOMPARE(recorder.mode(), MultimediaControl::ModeStopped);
        recorder.setCommand("Record");
        QCOMPARE(recorder.mode(), MultimediaControl::ModeRecording);
        QElapsedTimer clock;
        clock.start();

        if (ownPlayback) {
            MultimediaControl player;
            playPrompt(player, speech);
        } else {
            QProcess paplay;
            paplay.start("paplay", {"--device=spk", speech});
            QVERIFY(paplay.waitForStarted());
            QTRY_COMPARE_WITH_TIMEOUT(paplay.state(), QProcess::NotRunning, 15000);
        }
        QCOMPARE(recorder.mode(), MultimediaControl::ModeRecording);
        recorder.setCommand("Save");
        const double recorded = clock.elapsed() / 1000.0;
        recorder.setCommand("Close");

        QVERIFY(QFile::exists(msg));
        QCOMPARE(run("soxi", {"-t", msg}), QString("wav"));
        QCOMPARE(run("soxi", {"-e", msg}), QString("Signed Integer PCM"));
        QCOMPARE(run("soxi", {"-r", msg}), QString("11025"));
        QCOMPARE(run("soxi", {"-c", msg}), QString("1"));
        QCOMPARE(run("soxi", {"-b", msg}), QString("16"));
        const double seconds = run("soxi", {"-D", msg}).toDouble();
        QVERIFY2(seconds > recorded - 1.0 && seconds <= recorded + 0.2,
                 qPrintable(QString("%1 s in the file, %2 s recorded").arg(seconds).arg(recorded)));
        const double rms = rmsAmplitude(msg);
        QVERIFY2(rms > 0.01, qPrintable(QString("RMS amplitude %1").arg(rms)));
        QCOMPARE(QFile(msg).size(), 44 + qint64(std::round(seconds * 11025)) * 2);

        // And it plays back, as the preview does.
        MultimediaControl preview;
        QSignalSpy modes(&preview, &MultimediaControl::modeChanged);
        playPrompt(preview, msg);
        QVERIFY(modes.contains(QVariantList{MultimediaControl::ModePlaying}));
    }

    // A prompt played on the same control while it records (a socket event
    // during a recording) must not throw the recording away: what was
    // recorded until then is in the file, and the later Save adds nothing.
    void promptDuringRecordingKeepsIt()
    {
        TempProgramFolder home(true);
        const QString msg = home.file("Msg.Dat");
        MultimediaControl mm;
        openFor(mm, msg);
        mm.setCommand("Record");
        QCOMPARE(mm.mode(), MultimediaControl::ModeRecording);
        QTest::qWait(1500);
        playPrompt(mm, home.file("Hostoff.wav"));
        mm.setCommand("Save");
        mm.setCommand("Close");

        const QByteArray bytes = home.readFile("Msg.Dat");
        const auto wave = WaveFile::parse(bytes);
        QVERIFY(wave);
        QCOMPARE(wave->format.sampleRate(), 11025);
        const qint64 ms = wave->format.durationForBytes(qint32(wave->dataSize)) / 1000;
        QVERIFY2(ms >= 1000 && ms < 3000, qPrintable(QString::number(ms)));
    }

    // Save writes only a recording that really ran on a device opened for
    // this file; otherwise the file stays as it was.
    void saveWithoutRecordingWritesNothing_data()
    {
        QTest::addColumn<QString>("deviceType");
        QTest::addColumn<QByteArray>("before"); // content of the file beforehand; null: none
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("earlierRecording"); // a recording saved and closed on another file
        QTest::newRow("other device type")
            << "CDAudio" << QByteArray() << "Msg.Dat" << true << false;
        QTest::newRow("existing file not a wave")
            << "WaveAudio" << QByteArray("keep me") << "Msg.Dat" << true << false;
        QTest::newRow("folder missing")
            << "WaveAudio" << QByteArray() << "no/Msg.Dat" << true << false;
        QTest::newRow("never recorded")
            << "WaveAudio" << QByteArray() << "Msg.Dat" << false << false;
        QTest::newRow("recording of an earlier open")
            << "WaveAudio" << QByteArray() << "Msg.Dat" << false << true;
    }
    void saveWithoutRecordingWritesNothing()
    {
        QFETCH(QString, deviceType);
        QFETCH(QByteArray, before);
        QFETCH(QString, name);
        QFETCH(bool, record);
        QFETCH(bool, earlierRecording);
        TempProgramFolder home;
        const QString path = home.path() + "/" + name;
        if (!before.isNull()) home.writeFile(name, before);

        MultimediaControl mm;
        if (earlierRecording) {
            openFor(mm, home.file("Other.Dat"));
            mm.setCommand("Record");
            QTest::qWait(200);
            mm.setCommand("Save");
            mm.setCommand("Close");
            QVERIFY(QFile::exists(home.file("Other.Dat")));
        }
        openFor(mm, path, deviceType);
        if (record) {
            mm.setCommand("Record");
            QTest::qWait(200);
        }
        mm.setCommand("Save");
        mm.setCommand("Close");
        if (before.isNull())
            QVERIFY(!QFile::exists(path));
        else
            QCOMPARE(home.readFile(name), before);
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestMultimedia)
#include "test_multimedia.moc"
