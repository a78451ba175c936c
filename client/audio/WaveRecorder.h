#pragma once
// Records from the default sound input into memory, in the format of a
// spoken message: mono, 16-bit, 11025 Hz (clear speech, about 330 KB for
// 15 seconds). Part of the sound stack module.

#include "SoundStack.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>

class WaveRecorder : public QObject, public SoundInput {
    Q_OBJECT
public:
    // destroyLater: how a source that may be inside its own signal goes.
    explicit WaveRecorder(void (*destroyLater)(QObject*));
    ~WaveRecorder() override;

    static QAudioFormat speechFormat();

    // As SoundInput says; the samples are in speechFormat() unless the
    // device refused it and a fallback was converted.
    bool start() override;
    void stop() override;
    void discard() override;
    bool isRecording() const override { return m_source != nullptr; }
    bool hasRecording() const override { return m_started; }
    QByteArray samples() override;
    QAudioFormat format() const override { return m_savedFormat; }

private:
    void collect();

    void (*m_destroyLater)(QObject*);
    QPointer<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    QAudioFormat m_deviceFormat;
    QAudioFormat m_savedFormat;
    QByteArray m_samples;
    bool m_started = false;
};
