// Uses the sound stack as the client program does and then ends as it
// does: records a moment into a file, plays a prompt to its end and closes
// the device, then leaves at once. test_audio_end runs it.
//
// The recording comes first: under the test's flood of server events the
// events queue up on the program's connection, so a device started later
// waits longer for the server, and a start that misses its deadline
// records nothing.
//
// Usage: sound_then_end <prompt to play> <file to record into>

#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"
#include "core/ProcessEnd.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

int useSound(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString prompt = QString::fromLocal8Bit(argv[1]);
    const QString recording = QString::fromLocal8Bit(argv[2]);

    MultimediaControl mm;
    mm.openWaveFile(recording);
    mm.setCommand(QStringLiteral("Record"));
    QEventLoop moment;
    QTimer::singleShot(200, &moment, &QEventLoop::quit);
    moment.exec();
    mm.setCommand(QStringLiteral("Save"));
    mm.setCommand(QStringLiteral("Close"));
    playPrompt(mm, prompt);
    // A sound server flooded with changes may fail a device's start: that
    // counts as not started, and the program goes on to its end all the same.
    std::puts(QFile::exists(recording) ? "recording saved" : "no recording");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    endProcess(useSound(argc, argv));
}
