#include "WaveRecorder.h"

#include "PcmConversion.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

WaveRecorder::WaveRecorder(void (*destroyLater)(QObject*)) : m_destroyLater(destroyLater) {}

WaveRecorder::~WaveRecorder()
{
    if (m_source) {
        if (m_io) m_io->disconnect(this);
        m_source->stop();
        delete m_source;
    }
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
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull() && !QMediaDevices::audioInputs().isEmpty())
        device = QMediaDevices::audioInputs().constFirst();
    if (device.isNull()) return false;

    // A device that refuses the speech format records in its own and the
    // samples become mono 16-bit at its rate (no resampling here).
    m_deviceFormat = speechFormat();
    m_savedFormat = speechFormat();
    if (!device.isFormatSupported(m_deviceFormat)) {
        m_deviceFormat = device.preferredFormat();
        m_savedFormat.setSampleRate(m_deviceFormat.sampleRate());
    }

    // No parent: Qt 6.4 gives the source's backend object the same parent,
    // and deleting both through the parent deletes the backend twice.
    m_source = new QAudioSource(device, m_deviceFormat);
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        stop();
        return false;
    }
    connect(m_io, &QIODevice::readyRead, this, &WaveRecorder::collect);
    m_started = true;
    return true;
}

void WaveRecorder::stop()
{
    if (!m_source) return;
    collect();
    if (m_io) m_io->disconnect(this);
    m_source->stop();
    m_destroyLater(m_source);
    m_source = nullptr;
    m_io = nullptr;
}

void WaveRecorder::discard()
{
    stop();
    m_samples.clear();
    m_started = false;
}

QByteArray WaveRecorder::samples()
{
    if (!m_started) return {};
    collect();
    const qsizetype whole = m_samples.size() - m_samples.size() % m_deviceFormat.bytesPerFrame();
    if (m_deviceFormat == m_savedFormat) return m_samples.left(whole);
    return pcm::convert(m_samples, m_deviceFormat, m_savedFormat);
}

void WaveRecorder::collect()
{
    if (m_io) m_samples.append(m_io->readAll());
}
