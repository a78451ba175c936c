#pragma once
// Records from the default sound input into memory, in the format of a
// spoken message: mono, 16-bit, 11025 Hz (clear speech, about 330 KB for
// 15 seconds).

#include <QAudioFormat>
#include <QAudioSource>
#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>

class WaveRecorder : public QObject {
    Q_OBJECT
public:
    explicit WaveRecorder(QObject* parent = nullptr);
    ~WaveRecorder() override;

    static QAudioFormat speechFormat();

    // Drops any earlier samples and starts capturing; returns at once. False
    // when no input device could be started.
    bool start();

    // Ends the capture and keeps what has arrived.
    void stop();

    // Ends the capture and forgets it: nothing is left to save.
    void discard();

    bool isRecording() const { return m_source != nullptr; }
    // True once a capture has started since the last start(); a failed
    // start leaves nothing to save.
    bool hasRecording() const { return m_started; }

    // The samples so far, in format() (speechFormat() unless the device
    // refused it and a fallback was converted).
    QByteArray samples();
    const QAudioFormat& format() const { return m_savedFormat; }

private:
    void collect();

    QPointer<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    QAudioFormat m_deviceFormat;
    QAudioFormat m_savedFormat;
    QByteArray m_samples;
    bool m_started = false;
};
