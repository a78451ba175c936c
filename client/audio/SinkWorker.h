#pragma once
// One sound being played, on the sound thread (SoundThread): the device
// side of a WavePlayer. Everything here runs on that thread.

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>

class QAudioSink;
class QBuffer;

class SinkWorker : public QObject {
    Q_OBJECT
public:
    // id: carried by ended(), so that the player can tell this sound's end
    // from that of one it has already let go.
    explicit SinkWorker(quint64 id) : m_id(id) {}
    ~SinkWorker() override { stop(); }

    // Starts the samples on the default output. Returns the length of the
    // sound as played in milliseconds, or -1 when nothing could be started
    // (no output device, a format it refuses in every form tried).
    qint64 start(const QAudioFormat& format, const QByteArray& samples);
    void stop();

Q_SIGNALS:
    // Every sample has been played, or the device failed.
    void ended(quint64 id);

private:
    void onStateChanged();

    const quint64 m_id;
    QAudioSink* m_sink = nullptr;
    QBuffer* m_samples = nullptr; // owned by m_sink
};
