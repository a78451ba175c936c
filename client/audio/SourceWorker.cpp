#include "SourceWorker.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

bool SourceWorker::start(const QAudioFormat& wanted)
{
    stop();
    QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull() && !QMediaDevices::audioInputs().isEmpty())
        device = QMediaDevices::audioInputs().constFirst();
    if (device.isNull()) return false;

    // A device that refuses the wanted format records in its own and the
    // samples become mono 16-bit at its rate (no resampling here).
    QAudioFormat deviceFormat = wanted;
    QAudioFormat savedFormat = wanted;
    if (!device.isFormatSupported(deviceFormat)) {
        deviceFormat = device.preferredFormat();
        savedFormat.setSampleRate(deviceFormat.sampleRate());
    }
    {
        std::lock_guard lock(m_capture->mutex);
        m_capture->bytes.clear();
        m_capture->deviceFormat = deviceFormat;
        m_capture->savedFormat = savedFormat;
    }

    // No parent: Qt 6.4 gives the source's backend object the same parent,
    // and deleting both through the parent deletes the backend twice.
    m_source = new QAudioSource(device, deviceFormat);
    m_io = m_source->start();
    if (!m_io || m_source->error() != QAudio::NoError) {
        stop();
        return false;
    }
    connect(m_io, &QIODevice::readyRead, this, &SourceWorker::collect);
    return true;
}

void SourceWorker::stop()
{
    if (!m_source) return;
    collect();
    if (m_io) m_io->disconnect(this);
    // Never called from inside the source's own signal (the recorder stops
    // this worker by a job of its own), so the source can go at once.
    m_source->stop();
    delete m_source;
    m_source = nullptr;
    m_io = nullptr;
}

void SourceWorker::collect()
{
    if (!m_io) return;
    const QByteArray more = m_io->readAll();
    std::lock_guard lock(m_capture->mutex);
    m_capture->bytes.append(more);
}
