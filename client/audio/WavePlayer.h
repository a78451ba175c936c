#pragma once
// Plays one block of PCM samples on the default sound output. The end of a
// sound is reported once, whether the device drained it, failed on the way,
// or stalled (a timer at the sound's length plus a margin ends it then), so
// whoever waits for the end never waits forever.

#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

class WavePlayer : public QObject {
    Q_OBJECT
public:
    explicit WavePlayer(QObject* parent = nullptr);
    ~WavePlayer() override;

    // Starts playing and returns at once. False when nothing could be
    // started (no samples, no output device, a format the device refuses in
    // every form tried); finished() is not emitted then.
    bool play(const QAudioFormat& format, const QByteArray& samples);

    // Ends the sound without emitting finished().
    void stop();

    bool isPlaying() const { return m_sink != nullptr; }

    // How long the device may lag behind the sound's own length before the
    // sound is taken as ended.
    static constexpr int StallMarginMs = 2000;

Q_SIGNALS:
    void finished();

private:
    void onStateChanged();
    void end();

    QPointer<QAudioSink> m_sink;
    QTimer m_watchdog;
};
