#pragma once
// What the multimedia control asks of the sound stack: play a block of
// samples, record one, on the default devices. The stack itself (Qt
// Multimedia, the sound server's client library and its connection) is a
// module of its own that the program loads after its window is on the
// screen (SoundStackLoader), so these are plain abstract classes: the
// module needs nothing from the program.

#include <QAudioFormat>
#include <QByteArray>

#include <functional>
#include <memory>

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts playing and returns once the device has started, without
    // waiting for the sound. False when nothing could be started (no
    // samples, no output device, a format the device refuses in every form
    // tried, a sound server that does not start it within a few seconds);
    // the finished callback is not called then. Otherwise
    // it is called once, when the sound has been drained, failed on the way
    // or stalled.
    virtual bool play(const QAudioFormat& format, const QByteArray& samples) = 0;
    // Ends the sound without calling the finished callback.
    virtual void stop() = 0;
};

class SoundInput {
public:
    virtual ~SoundInput() = default;
    // Drops any earlier samples and starts capturing; returns once the
    // device has started. False when no input device could be started
    // (none there, or a sound server that does not start it within a few
    // seconds).
    virtual bool start() = 0;
    // Ends the capture and keeps what has arrived (waiting a moment for the
    // device's last samples).
    virtual void stop() = 0;
    // Ends the capture and forgets it: nothing is left to save.
    virtual void discard() = 0;
    virtual bool isRecording() const = 0;
    // True once a capture has started since the last start().
    virtual bool hasRecording() const = 0;
    // The samples so far, in format().
    virtual QByteArray samples() = 0;
    virtual QAudioFormat format() const = 0;
};

class SoundStack {
public:
    virtual ~SoundStack() = default;
    virtual std::unique_ptr<SoundOutput> newOutput(std::function<void()> finished) = 0;
    virtual std::unique_ptr<SoundInput> newInput() = 0;
};

// The module's entry point, by this name: returns the stack, which lives as
// long as the program. Its devices run on a thread of the module's own and
// answer on the thread that calls them.
using SoundStackEntry = SoundStack* (*)();
inline constexpr char SoundStackEntryName[] = "kestraSoundStack";
