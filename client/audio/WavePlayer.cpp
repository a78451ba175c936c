#include "WavePlayer.h"

#include "SinkWorker.h"
#include "SoundThread.h"

#include <atomic>
#include <memory>

WavePlayer::WavePlayer()
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &WavePlayer::end);
}

WavePlayer::~WavePlayer()
{
    stop();
}

bool WavePlayer::play(const QAudioFormat& format, const QByteArray& samples)
{
    stop();
    if (!format.isValid() || samples.size() < format.bytesPerFrame()) return false;

    auto* worker = new SinkWorker(++m_playId);
    worker->moveToThread(soundthread::current());
    connect(worker, &SinkWorker::ended, this, &WavePlayer::onEnded, Qt::QueuedConnection);
    auto lengthMs = std::make_shared<std::atomic<qint64>>(-1);
    const bool answered = soundthread::runWithin(
        worker, soundthread::StartDeadlineMs,
        [worker, lengthMs, format, samples] { *lengthMs = worker->start(format, samples); },
        [worker] { delete worker; });
    // Not answered: the worker is the given-up thread's to delete, should
    // its start ever return, and its ended() carries an id no longer ours.
    if (!answered) return false;
    if (*lengthMs < 0) {
        soundthread::deleteThere(worker);
        return false;
    }
    m_worker = worker;
    m_watchdog.start(int(*lengthMs) + StallMarginMs);
    return true;
}

void WavePlayer::stop()
{
    m_watchdog.stop();
    if (!m_worker) return;
    ++m_playId; // an end already on its way is no longer this sound's
    soundthread::deleteThere(m_worker);
    m_worker = nullptr;
}

void WavePlayer::onEnded(quint64 id)
{
    if (id == m_playId) end();
}

void WavePlayer::end()
{
    if (!m_worker) return;
    stop();
    Q_EMIT finished();
}
