#pragma once
// Records from the default sound input into memory, in the format of a
// spoken message: mono, 16-bit, 11025 Hz (clear speech, about 330 KB for
// 15 seconds). The capture itself runs on the sound thread (SourceWorker);
// this side answers the program on its own thread. Part of the sound stack
// module.

#include "SoundStack.h"
#include "SourceWorker.h"

#include <QAudioFormat>
#include <QByteArray>

#include <memory>

class WaveRecorder : public SoundInput {
public:
    WaveRecorder() = default;
    ~WaveRecorder() override;

    static QAudioFormat speechFormat();

    // As SoundInput says; the samples are in speechFormat() unless the
    // device refused it and a fallback was converted. start() waits at most
    // soundthread::StartDeadlineMs for the device, stop() at most
    // StopDeadlineMs for the last samples; a device that does not answer in
    // time counts as not started, or as stopped with what had arrived.
    bool start() override;
    void stop() override;
    void discard() override;
    bool isRecording() const override { return m_worker != nullptr; }
    bool hasRecording() const override { return m_started; }
    QByteArray samples() override;
    QAudioFormat format() const override;

    static constexpr int StopDeadlineMs = 2000;

private:
    SourceWorker* m_worker = nullptr; // lives on the sound thread
    std::shared_ptr<Capture> m_capture = std::make_shared<Capture>();
    bool m_started = false;
};
