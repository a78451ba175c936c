/*
 * Drives one wave player and one recorder as a small state machine. Command words are dispatched
 * to private methods, and after construction the mode changes only in setMode(), which signals it.
 * Open must come first: it loads an existing file for Play, or just keeps the path of a missing
 * one for Record and Save. Play and Record each stop both devices before starting their own.
 */
#include "MultimediaControl.h"

#include "SoundStackLoader.h"

#include <QFile>
#include <QSaveFile>

MultimediaControl::MultimediaControl(QObject* parent) : QObject(parent) {}

MultimediaControl::~MultimediaControl() = default;

SoundOutput* MultimediaControl::player()
{
    // While no stack is available the pointer stays null, so the next call asks again. The end
    // callback checks the mode so that a late end of sound cannot turn a closed or recording
    // control into a stopped one.
    if (!m_player) {
        if (SoundStack* stack = sound::stack()) {
            m_player = stack->newOutput([this] {
                if (m_mode == ModePlaying) setMode(ModeStopped);
            });
        }
    }
    return m_player.get();
}

SoundInput* MultimediaControl::recorder()
{
    if (!m_recorder) {
        if (SoundStack* stack = sound::stack()) m_recorder = stack->newInput();
    }
    return m_recorder.get();
}

void MultimediaControl::openWaveFile(const QString& path)
{
    setNotify(false);
    setWait(true);
    setShareable(false);
    setDeviceType(QStringLiteral("WaveAudio"));
    setFileName(path);
    setCommand(QStringLiteral("Open"));
}

void MultimediaControl::setCommand(const QString& word)
{
    const auto is = [&word](const char* w) {
        return word.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    };
    if (is("Open"))
        open();
    else if (is("Play"))
        play();
    else if (is("Record"))
        record();
    else if (is("Save"))
        save();
    else if (is("Close"))
        close();
}

void MultimediaControl::open()
{
    // A handler may play a prompt on this control while a recording runs;
    // what was recorded so far is kept in its file rather than lost, and the
    // window is told the recording has ended.
    if (m_recorder && m_recorder->isRecording()) {
        // Must run before close(), which discards the samples and clears m_openedPath. Save writes
        // to that path because m_fileName already names the new file.
        save();
        // Worked out here: the format's own helper lives in the sound module.
        const QAudioFormat f = m_recorder->format();
        const qint64 bytesPerSecond = qint64(f.bytesPerFrame()) * f.sampleRate();
        const qint64 kept = m_recorder->samples().size();
        // At 16-bit mono and 8000 Hz, 40000 bytes kept give 40000 * 1000 / 16000 = 2500 ms.
        Q_EMIT recordingInterrupted(bytesPerSecond > 0 ? kept * 1000 / bytesPerSecond : 0);
    }
    close();
    ++m_openCount;
    // Every early return from here on leaves ModeNotOpen, as set by close(), though the open has
    // been counted.
    if (m_deviceType.compare(QLatin1String("WaveAudio"), Qt::CaseInsensitive) != 0) return;

    QFile file(m_fileName);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes) return;
        QByteArray bytes = file.readAll();
        const std::optional<WaveFile> wave = WaveFile::parse(bytes);
        if (!wave) return;
        m_fileBytes = std::move(bytes);
        m_wave = *wave;
    }
    m_openedPath = m_fileName;
    setMode(ModeStopped);
}

void MultimediaControl::play()
{
    if (m_mode == ModeNotOpen) return;
    stopAll();
    // Without this step a replay would go from playing to playing, and setMode() would signal
    // nothing.
    setMode(ModeStopped);
    if (m_fileBytes.isEmpty()) return;
    const QByteArray samples = m_fileBytes.sliced(m_wave.dataOffset, m_wave.dataSize);
    if (player() && m_player->play(m_wave.format, samples)) setMode(ModePlaying);
}

void MultimediaControl::record()
{
    if (m_mode == ModeNotOpen) return;
    stopAll();
    setMode(recorder() && m_recorder->start() ? ModeRecording : ModeStopped);
}

void MultimediaControl::save()
{
    if (m_mode == ModeNotOpen || !m_recorder || !m_recorder->hasRecording()) return;
    m_recorder->stop();
    if (m_mode == ModeRecording) setMode(ModeStopped);

    const QByteArray wave = WaveFile::encode(m_recorder->format(), m_recorder->samples());
    // Written whole or not at all: a half-written message must not be sent.
    QSaveFile file(m_openedPath);
    // Returning without commit() discards the temporary file and leaves an earlier target
    // untouched.
    if (wave.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(wave) != wave.size())
        return;
    file.commit();
}

void MultimediaControl::close()
{
    if (m_player) m_player->stop();
    if (m_recorder) m_recorder->discard();
    m_fileBytes.clear();
    m_wave = WaveFile{};
    m_openedPath.clear();
    setMode(ModeNotOpen);
}

void MultimediaControl::stopAll()
{
    if (m_player) m_player->stop();
    if (m_recorder) m_recorder->stop();
}

void MultimediaControl::setMode(int mode)
{
    if (m_mode == mode) return;
    m_mode = mode;
    Q_EMIT modeChanged(mode);
}
