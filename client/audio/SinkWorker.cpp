#include "SinkWorker.h"

#include "PcmConversion.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

namespace {

// The file's own format first; then forms that any sound server takes, at
// the same rate so that no resampling is needed here.
QList<QAudioFormat> candidateFormats(const QAudioFormat& own, const QAudioDevice& device)
{
    QList<QAudioFormat> formats{own};
    for (const auto sampleFormat : {QAudioFormat::Int16, QAudioFormat::Float}) {
        for (const int channels : {own.channelCount(), device.preferredFormat().channelCount()}) {
            QAudioFormat f;
            f.setSampleRate(own.sampleRate());
            f.setChannelCount(channels);
            f.setSampleFormat(sampleFormat);
            if (f.isValid() && !formats.contains(f)) formats.append(f);
        }
    }
    return formats;
}

} // namespace

qint64 SinkWorker::start(const QAudioFormat& format, const QByteArray& samples)
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return -1;

    QAudioFormat played;
    for (const QAudioFormat& f : candidateFormats(format, device)) {
        if (device.isFormatSupported(f)) {
            played = f;
            break;
        }
    }
    if (!played.isValid()) return -1;

    // No parent: Qt 6.4 gives the sink's backend object the same parent,
    // and deleting both through the parent deletes the backend twice.
    m_sink = new QAudioSink(device, played);
    // The sink reads from its buffer until its own destruction, so it owns it.
    m_samples = new QBuffer(m_sink);
    m_samples->setData(played == format ? samples : pcm::convert(samples, format, played));
    m_samples->open(QIODevice::ReadOnly);
    m_sink->start(m_samples);
    // Listening only once started: a failure inside start() is answered by
    // the return value, not by ended().
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        stop();
        return -1;
    }
    connect(m_sink, &QAudioSink::stateChanged, this, &SinkWorker::onStateChanged);
    return played.durationForBytes(qint32(m_samples->size())) / 1000;
}

void SinkWorker::stop()
{
    if (!m_sink) return;
    // Never called from inside the sink's own signal (the player stops
    // this worker by a job of its own), so the sink can go at once.
    m_sink->disconnect(this);
    m_sink->stop();
    delete m_sink;
    m_sink = nullptr;
    m_samples = nullptr;
}

void SinkWorker::onStateChanged()
{
    // Idle: the device has played all it was given. That is the end only
    // once every sample has been taken: before that the device ran dry
    // because the feed was late (a busy machine, a sound server that paused
    // and caught up), and the sink goes on by itself. Should it not, the
    // player's stall watchdog ends the sound. Stopped: the device failed.
    const QAudio::State state = m_sink->state();
    if ((state == QAudio::IdleState && m_samples->atEnd()) || state == QAudio::StoppedState)
        Q_EMIT ended(m_id);
}
