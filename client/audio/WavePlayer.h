#pragma once
// Plays one block of PCM samples on the default sound output. The sound
// itself is played on the sound thread (SinkWorker); this side answers the
// program on its own thread. The end of a sound is reported once, whether
// the device drained it, failed on the way, or stalled (a timer at the
// sound's length plus a margin ends it then), so whoever waits for the end
// never waits forever. Part of the sound stack module.

#include "SoundStack.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QTimer>

class SinkWorker;

class WavePlayer : public QObject, public SoundOutput {
    Q_OBJECT
public:
    WavePlayer();
    ~WavePlayer() override;

    // As SoundOutput says, with finished() for its callback. Waits at most
    // soundthread::StartDeadlineMs for the device to start; a sound not
    // started by then counts as not started.
    bool play(const QAudioFormat& format, const QByteArray& samples) override;
    void stop() override;

    bool isPlaying() const { return m_worker != nullptr; }

    // How long the device may lag behind the sound's own length before the
    // sound is taken as ended.
    static constexpr int StallMarginMs = 2000;

Q_SIGNALS:
    void finished();

private:
    void onEnded(quint64 id);
    void end();

    SinkWorker* m_worker = nullptr; // lives on the sound thread
    quint64 m_playId = 0;
    QTimer m_watchdog;
};
