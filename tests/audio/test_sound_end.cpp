// A program that has used the sound stack ends cleanly while the sound
// server is busy telling it about changes. Qt's sound library tears its
// connection down at exit without stopping the thread that serves it, and
// an event arriving just then aborted, crashed or hung the program after
// its user had closed it.
//
// The sound server is kept busy by changing the volumes of sinks of the
// test's own, over and over: every change is an event to every program
// connected. Each run of sound_then_end records, plays a prompt, closes and
// ends; every run must end with its own status, in time. So much change
// can make the server fail a device's start (the device then counts as not
// started), but not every one: some runs must have recorded.

#include "TempProgramFolder.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString pactl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestSoundEnd : public QObject {
    Q_OBJECT
    // Before the mend, about three runs in ten aborted or hung at the end.
    static constexpr int Runs = 12;

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* tool : {"pactl", "pacmd"})
            QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), tool);
        QVERIFY(m_dir.isValid());
        // Sinks of the test's own, each given two volumes in turn, so that
        // every line is a change; with several the events do not merge.
        QStringList sinks;
        for (int i = 0; i < 4; ++i) {
            const QString sink =
                QStringLiteral("kestra_busy_%1_%2").arg(QCoreApplication::applicationPid()).arg(i);
            const QString module =
                pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=") + sink});
            QVERIFY2(!module.isEmpty(), "no sound server: start it with scripts/pulse-up.sh");
            m_modules.append(module);
            sinks.append(sink);
        }
        QFile commands(m_dir.filePath(QStringLiteral("volume-changes")));
        QVERIFY(commands.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i) {
            for (const char* volume : {"30000", "31000"}) {
                for (const QString& sink : sinks)
                    commands.write(QStringLiteral("set-sink-volume %1 %2\n")
                                       .arg(sink, QLatin1String(volume))
                                       .toUtf8());
            }
        }
        commands.close();
        // Until the stop file exists, so that no change comes after the test.
        m_changes.start(QStringLiteral("sh"),
                        {QStringLiteral("-c"),
                         QStringLiteral("until [ -e \"$1\" ]; do pacmd < \"$0\" > /dev/null; done"),
                         commands.fileName(), stopFile()});
        QVERIFY(m_changes.waitForStarted());
    }

    void cleanupTestCase()
    {
        QFile stop(stopFile());
        stop.open(QIODevice::WriteOnly);
        if (!m_changes.waitForFinished(30000)) m_changes.kill();
        for (const QString& module : m_modules)
            pactl({QStringLiteral("unload-module"), module});
    }

    void endsCleanlyWhileTheSoundServerIsBusy()
    {
        TempProgramFolder home(true);
        const QString program =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sound_then_end"));
        int recorded = 0;
        for (int run = 1; run <= Runs; ++run) {
            const QString recording = home.file(QStringLiteral("Msg%1.Dat").arg(run));
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(program, {home.file(QStringLiteral("Nonew.wav")), recording});
            QVERIFY2(p.waitForFinished(60000), qPrintable(QStringLiteral("run %1 hung").arg(run)));
            const QString output = QString::fromLocal8Bit(p.readAll());
            const QString why = QStringLiteral("run %1: %2").arg(run).arg(output.right(2000));
            QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(why));
            QVERIFY2(p.exitCode() == 0, qPrintable(why));
            if (output.contains(QLatin1String("recording saved"))) ++recorded;
        }
        qInfo("%d of %d runs recorded", recorded, Runs);
        QVERIFY2(recorded > 0, "no run recorded: the sound stack was not used");
    }

private:
    QString stopFile() const { return m_dir.filePath(QStringLiteral("stop")); }

    QTemporaryDir m_dir;
    QStringList m_modules;
    QProcess m_changes;
};

QTEST_GUILESS_MAIN(TestSoundEnd)
#include "test_sound_end.moc"
