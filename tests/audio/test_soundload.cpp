// The sound stack module is loaded by the program, not at its start, and a
// prompt asked for before it is ready still plays whole. A process of its
// own that does not link Qt Multimedia, so the load is this test's to see;
// played on the real sound server (scripts/pulse-up.sh).

#include "ClientTestMain.h"
#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"
#include "audio/SoundStackLoader.h"
#include "audio/WaveFile.h"

#include "TempProgramFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

namespace {

bool mapped(const char* library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

qint64 durationMs(const QByteArray& file)
{
    const auto wave = WaveFile::parse(file);
    if (!wave) return -1;
    return wave->dataSize * 1000 /
           (qint64(wave->format.sampleRate()) * wave->format.bytesPerFrame());
}

} // namespace

class TestSoundLoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs first: nothing has touched the sound stack yet.
    void notLoadedAtStart()
    {
        QVERIFY(!sound::isReady());
        QVERIFY(!mapped("libQt6Multimedia"));
        QVERIFY(!mapped("libpulse"));
    }

    // The first prompt, asked for while the preload is under way (or with
    // none begun), plays its whole length; only then is the stack there.
    void promptBeforeTheStackIsReadyPlaysWhole_data()
    {
        QTest::addColumn<bool>("preload");
        QTest::newRow("asked for while the preload runs") << true;
        QTest::newRow("asked for with no preload") << false;
    }
    void promptBeforeTheStackIsReadyPlaysWhole()
    {
        QFETCH(bool, preload);
        if (sound::isReady()) QSKIP("the stack is loaded once a process; the first row saw it");
        TempProgramFolder home(true);
        const QString path = home.file(QStringLiteral("Nonew.wav"));
        const qint64 length = durationMs(home.readFile(QStringLiteral("Nonew.wav")));
        QVERIFY(length > 500);

        if (preload) sound::preload();
        MultimediaControl mm;
        QList<int> modes;
        QElapsedTimer clock;
        qint64 playedMs = -1;
        connect(&mm, &MultimediaControl::modeChanged, this, [&](int m) {
            if (m == MultimediaControl::ModePlaying) clock.start();
            if (m == MultimediaControl::ModeStopped && clock.isValid() && playedMs < 0)
                playedMs = clock.elapsed();
            modes.append(m);
        });
        playPrompt(mm, path);

        QVERIFY(sound::isReady());
        QVERIFY(mapped("libQt6Multimedia"));
        QCOMPARE(modes,
                 (QList<int>{MultimediaControl::ModeStopped, MultimediaControl::ModePlaying,
                             MultimediaControl::ModeStopped, MultimediaControl::ModeNotOpen}));
        QVERIFY2(playedMs >= length * 9 / 10,
                 qPrintable(QStringLiteral("played %1 ms of %2").arg(playedMs).arg(length)));
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestSoundLoad)
#include "test_soundload.moc"
