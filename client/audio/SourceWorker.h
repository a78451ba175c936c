#pragma once
// One recording, on the sound thread (SoundThread): the device side of a
// WaveRecorder. start() and stop() run on that thread; the samples are
// kept in a Capture that the recorder reads from its own.

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>
#include <mutex>

class QAudioSource;
class QIODevice;

// What a recording has captured so far, shared by both threads.
struct Capture {
    std::mutex mutex;
    QByteArray bytes;          // in deviceFormat
    QAudioFormat deviceFormat; // as the device delivers it
    QAudioFormat savedFormat;  // as the message keeps it
};

class SourceWorker : public QObject {
    Q_OBJECT
public:
    explicit SourceWorker(std::shared_ptr<Capture> capture) : m_capture(std::move(capture)) {}
    ~SourceWorker() override { stop(); }

    // Starts capturing from the default input in `wanted`, or when the
    // device refuses it, in the device's own format, mono 16-bit at its rate
    // once saved. False when no input device could be started.
    bool start(const QAudioFormat& wanted);
    // Takes what the device still holds, then ends the capture.
    void stop();

private:
    void collect();

    std::shared_ptr<Capture> m_capture;
    QAudioSource* m_source = nullptr;
    QPointer<QIODevice> m_io;
};
