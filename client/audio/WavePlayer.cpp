#include "WavePlayer.h"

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

WavePlayer::WavePlayer(void (*destroyLater)(QObject*)) : m_destroyLater(destroyLater)
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &WavePlayer::end);
}

WavePlayer::~WavePlayer()
{
    // Not from inside the sink's own signal (end() lets go of it first), so
    // it can go at once rather than on an event loop that may not run again.
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
        delete m_sink;
    }
}

bool WavePlayer::play(const QAudioFormat& format, const QByteArray& samples)
{
    stop();
    if (!format.isValid() || samples.size() < format.bytesPerFrame()) return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return false;

    QAudioFormat played;
    for (const QAudioFormat& f : candidateFormats(format, device)) {
        if (device.isFormatSupported(f)) {
            played = f;
            break;
        }
    }
    if (!played.isValid()) return false;

    // No parent: Qt 6.4 gives the sink's backend object the same parent,
    // and deleting both through the parent deletes the backend twice.
    m_sink = new QAudioSink(device, played);
    // The sink reads from its buffer until its own destruction, so it owns it.
    auto* buffer = new QBuffer(m_sink);
    buffer->setData(played == format ? samples : pcm::convert(samples, format, played));
    buffer->open(QIODevice::ReadOnly);
    m_sink->start(buffer);
    // Listening only once started: a failure inside start() is answered by
    // the return value, not by finished().
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        stop();
        return false;
    }
    connect(m_sink, &QAudioSink::stateChanged, this, &WavePlayer::onStateChanged);
    const qint64 lengthMs = played.durationForBytes(qint32(buffer->size())) / 1000;
    m_watchdog.start(int(lengthMs) + StallMarginMs);
    return true;
}

void WavePlayer::stop()
{
    m_watchdog.stop();
    if (m_sink) {
        // The sink may be the sender of the signal being handled: silence it
        // and let it be deleted once no handler is letting events run.
        m_sink->disconnect(this);
        m_sink->stop();
        m_destroyLater(m_sink);
        m_sink = nullptr;
    }
}

void WavePlayer::onStateChanged()
{
    // Idle: every sample has gone to the device. Stopped: the device failed.
    const QAudio::State state = m_sink ? m_sink->state() : QAudio::StoppedState;
    if (state == QAudio::IdleState || state == QAudio::StoppedState) end();
}

void WavePlayer::end()
{
    if (!m_sink) return;
    stop();
    Q_EMIT finished();
}
