/*
 * Controls a SourceWorker on the sound thread and reads its samples from a Capture both sides
 * share under a mutex. start() gives each worker a fresh capture and waits for its answer. stop()
 * lets the worker go but keeps the samples, which stay readable until discard() or the next
 * start().
 */
#include "WaveRecorder.h"

#include "PcmConversion.h"
#include "SoundThread.h"

#include <atomic>

WaveRecorder::~WaveRecorder()
{
    if (!m_worker) return;
    soundthread::deleteThere(m_worker);
}

QAudioFormat WaveRecorder::speechFormat()
{
    QAudioFormat f;
    f.setSampleRate(11025);
    f.setChannelCount(1);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

bool WaveRecorder::start()
{
    discard();
    // A capture of its own: a worker given up below may still write to it.
    m_capture = std::make_shared<Capture>();
    auto* worker = new SourceWorker(m_capture);
    worker->moveToThread(soundthread::current());
    auto started = std::make_shared<std::atomic<bool>>(false);
    const bool answered = soundthread::runWithin(
        worker, soundthread::StartDeadlineMs,
        [worker, started] { *started = worker->start(speechFormat()); },
        [worker] { delete worker; });
    // The worker now belongs to the cleanup job on its own thread and must not be touched here.
    if (!answered) return false;
    if (!*started) {
        soundthread::deleteThere(worker);
        return false;
    }
    m_worker = worker;
    m_started = true;
    return true;
}

void WaveRecorder::stop()
{
    if (!m_worker) return;
    SourceWorker* worker = m_worker;
    // Cleared before the wait, because the job deletes the worker.
    m_worker = nullptr;
    // In time or not, the worker is deleted on its thread after its stop;
    // what had arrived is in the capture either way.
    soundthread::runWithin(
        worker, StopDeadlineMs,
        [worker] {
            worker->stop();
            delete worker;
        },
        [] {});
}

void WaveRecorder::discard()
{
    stop();
    m_capture = std::make_shared<Capture>();
    m_started = false;
}

QByteArray WaveRecorder::samples()
{
    // Once m_started is set, the worker has stored its formats, so the division below does not
    // meet a default format's frame size of 0.
    if (!m_started) return {};
    std::lock_guard lock(m_capture->mutex);
    const QAudioFormat& device = m_capture->deviceFormat;
    const QByteArray& bytes = m_capture->bytes;
    const qsizetype whole = bytes.size() - bytes.size() % device.bytesPerFrame();
    if (device == m_capture->savedFormat) return bytes.left(whole);
    return pcm::convert(bytes, device, m_capture->savedFormat);
}

QAudioFormat WaveRecorder::format() const
{
    std::lock_guard lock(m_capture->mutex);
    return m_capture->savedFormat;
}
