// The multimedia control with no sound server at all (the test points the
// client at a server that does not exist): nothing may crash or hang, a
// playback returns at once and a recording saves nothing.

#include "ClientTestMain.h"
#include "audio/MultimediaControl.h"
#include "audio/PromptPlayback.h"

#include "TempProgramFolder.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

class TestNoDevice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QMediaDevices::audioOutputs().isEmpty() && QMediaDevices::audioInputs().isEmpty(),
                 "a sound device is reachable although this test points away from any");
    }

    void playbackReturnsAtOnce()
    {
        TempProgramFolder home(true);
        MultimediaControl mm;
        QSignalSpy modes(&mm, &MultimediaControl::modeChanged);
        playPrompt(mm, home.file("Nonew.wav"));
        for (const auto& args : modes)
            QVERIFY(args.at(0).toInt() != MultimediaControl::ModePlaying);
        QCOMPARE(mm.mode(), MultimediaControl::ModeNotOpen);
    }

    void recordingSavesNothing()
    {
        TempProgramFolder home;
        MultimediaControl mm;
        mm.setDeviceType("WaveAudio");
        mm.setFileName(home.file("Msg.Dat"));
        mm.setCommand("Open");
        mm.setCommand("Record");
        QVERIFY(mm.mode() != MultimediaControl::ModeRecording);
        mm.setCommand("Save");
        mm.setCommand("Close");
        QVERIFY(!QFile::exists(home.file("Msg.Dat")));
    }
};

KESTRA_CLIENT_GUILESS_TEST_MAIN(TestNoDevice)
#include "test_nodevice.moc"
