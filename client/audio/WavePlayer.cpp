#include "WavePlayer.h"

#include "PcmConversion.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>

namespace
{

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

WavePlayer::WavePlayer(QObject* parent) : QObject(parent)
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &WavePlayer::end);
}

WavePlayer::~WavePlayer()
{
    // A sink is deleted either here or by the event loop after stop(), never
    // both: this Qt version crashes when deleteLater() is followed by delete.
    // Retired sinks are stopped and no longer read the buffer.
    m_watchdog.stop();
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
        delete m_sink.data();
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
    m_samples = played == format ? samples : pcm::convert(samples, format, played);

    m_buffer.setBuffer(&m_samples);
    m_buffer.open(QIODevice::ReadOnly);
    // No parent: this Qt version hands a sink's parent to its platform
    // object too, which the parent would then delete a second time.
    m_sink = new QAudioSink(device, played);
    connect(m_sink, &QAudioSink::stateChanged, this, &WavePlayer::onStateChanged);
    m_sink->start(&m_buffer);
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        stop();
        return false;
    }
    const qint64 lengthMs = played.durationForBytes(qint32(m_samples.size())) / 1000;
    m_watchdog.start(int(lengthMs) + StallMarginMs);
    return true;
}

void WavePlayer::stop()
{
    m_watchdog.stop();
    if (m_sink) {
        // The sink may be the sender of the signal being handled: silence it
        // and let the event loop delete it.
        m_sink->disconnect(this);
        m_sink->stop();
        m_sink->deleteLater();
        m_sink = nullptr;
    }
    m_buffer.close();
    m_buffer.setBuffer(nullptr);
    m_samples.clear();
}

void WavePlayer::onStateChanged()
{
    // Idle: every sample has gone to the device. Stopped: the device failed.
    const QAudio::State state = m_sink ? m_sink->state() : QAudio::StoppedState;
    // The sink must not be stopped from inside its own signal: the sound
    // server's callback is still on the stack. End on the next turn.
    if (state == QAudio::IdleState || state == QAudio::StoppedState)
        QMetaObject::invokeMethod(this, &WavePlayer::end, Qt::QueuedConnection);
}

void WavePlayer::end()
{
    if (!m_sink) return;
    stop();
    Q_EMIT finished();
}
