#pragma once
// Plays one block of PCM samples on the default sound output. The end of a
// sound is reported once, whether the device drained it, failed on the way,
// or stalled (a timer at the sound's length plus a margin ends it then), so
// whoever waits for the end never waits forever. Part of the sound stack
// module.

#include "SoundStack.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

class WavePlayer : public QObject, public SoundOutput {
    Q_OBJECT
public:
    // destroyLater: how a sink that may be inside its own signal goes.
    explicit WavePlayer(void (*destroyLater)(QObject*));
    ~WavePlayer() override;

    // As SoundOutput says, with finished() for its callback.
    bool play(const QAudioFormat& format, const QByteArray& samples) override;
    void stop() override;

    bool isPlaying() const { return m_sink != nullptr; }

    // How long the device may lag behind the sound's own length before the
    // sound is taken as ended.
    static constexpr int StallMarginMs = 2000;

Q_SIGNALS:
    void finished();

private:
    void onStateChanged();
    void end();

    void (*m_destroyLater)(QObject*);
    QPointer<QAudioSink> m_sink;
    QTimer m_watchdog;
};
