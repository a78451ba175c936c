#pragma once
// The window's multimedia control: a wave-audio device driven by command
// words, as the windows use it. Properties are written first, then a word to
// setCommand() runs at once. Play and Record return at once while the sound
// goes on; mode() tells whether it still plays. Nothing here reports errors:
// a command that cannot run leaves the mode where a caller sees it did not
// happen (a sound that cannot be played never reads ModePlaying).
//
// The sound devices come from the sound stack module, asked for at the
// first Play or Record (SoundStackLoader): a control that only opens and
// closes files never loads it.

#include "SoundStack.h"
#include "WaveFile.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class MultimediaControl : public QObject {
    Q_OBJECT
public:
    static constexpr int ModeNotOpen = 524;
    static constexpr int ModeStopped = 525;
    static constexpr int ModePlaying = 526;
    static constexpr int ModeRecording = 527;
    // Defined for completeness; a wave device reports ModeStopped once open.
    static constexpr int ModeOpen = 530;

    // Larger files are refused at Open rather than read into memory.
    static constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

    explicit MultimediaControl(QObject* parent = nullptr);
    ~MultimediaControl() override;

    // Kept for the callers' sake; this device always completes Open before
    // returning, never sends completion events and is never shared.
    void setNotify(bool notify) { m_notify = notify; }
    void setWait(bool wait) { m_wait = wait; }
    void setShareable(bool shareable) { m_shareable = shareable; }
    bool notify() const { return m_notify; }
    bool wait() const { return m_wait; }
    bool shareable() const { return m_shareable; }

    // Only "WaveAudio" (any case) can be opened.
    void setDeviceType(const QString& type) { m_deviceType = type; }
    const QString& deviceType() const { return m_deviceType; }

    // A real path; the extension does not matter, the content is parsed.
    void setFileName(const QString& path) { m_fileName = path; }
    const QString& fileName() const { return m_fileName; }

    // "Open", "Play", "Record", "Save", "Close" (any case); other words are
    // ignored.
    //  Open:   closes any earlier use, then binds FileName: an existing file
    //          must be a playable wave file, a missing one becomes a new
    //          recording. Mode then reads ModeStopped, or ModeNotOpen when the
    //          file is not a wave file or the device type is not wave audio.
    //  Play:   plays the opened file from its start (ModePlaying until it ends).
    //  Record: starts recording (ModeRecording); returns at once.
    //  Save:   ends the recording and writes it to the file named at Open as
    //          a RIFF PCM wave file; writes nothing when no recording was
    //          started. An Open during a recording saves it first and then
    //          emits recordingInterrupted().
    //  Close:  releases the device (ModeNotOpen); a recording not saved is
    //          dropped.
    void setCommand(const QString& word);

    // Opens a wave file the way every window does: synchronously, without
    // completion events, not shared, as wave audio. The same as writing
    // those properties and FileName, then the word Open.
    void openWaveFile(const QString& path);

    int mode() const { return m_mode; }

    // Counts Opens: a caller that let events run sees whether the control
    // was opened for something else meanwhile (and is no longer its own).
    quint64 openCount() const { return m_openCount; }

Q_SIGNALS:
    void modeChanged(int mode);
    // An Open for something else (a prompt) ended a running recording: what
    // was recorded so far has been saved, and the device is no longer the
    // recording's. Emitted before the new file is bound; a receiver must not
    // drive this control.
    void recordingInterrupted(qint64 keptMs);

private:
    void open();
    void play();
    void record();
    void save();
    void close();
    void stopAll();
    void setMode(int mode);
    SoundOutput* player();
    SoundInput* recorder();

    bool m_notify = true;
    bool m_wait = false;
    bool m_shareable = false;
    QString m_deviceType;
    QString m_fileName;
    int m_mode = ModeNotOpen;
    quint64 m_openCount = 0;

    QString m_openedPath;   // FileName at Open: where Save writes
    QByteArray m_fileBytes; // the opened wave file, empty for a new recording
    WaveFile m_wave;
    // Made at their first use; null while the sound stack is not loaded.
    std::unique_ptr<SoundOutput> m_player;
    std::unique_ptr<SoundInput> m_recorder;
};
