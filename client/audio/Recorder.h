#pragma once
// The sound side of the main window: recording with its countdown, preview,
// replay, and the clock of the one-second tick.

#include <QtGlobal>

class Feedback;
class ProgramFolder;
class SendFlow;
class ServerLink;
struct ClientControls;
struct ClientState;

class Recorder {
public:
    Recorder(const ProgramFolder& programFolder, ClientControls& w, ClientState& st,
             Feedback& feedback, ServerLink& serverLink, SendFlow& send)
        : programFolder(programFolder), w(w), st(st), feedback(feedback), serverLink(serverLink),
          send(send)
    {
    }
    void recordPressed();
    // A prompt took the multimedia control while a recording ran: the
    // recording has been saved up to here and ends now, visibly.
    void recordingInterrupted(qint64 keptMs);
    void tickFirstHalf();
    void previewPressed();
    void playPressed();
    // The click of Replay; the download calls it too.
    void replay();

private:
    void deleteOldRecordings();
    void showStopped();
    void showClock();
    const ProgramFolder& programFolder;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    ServerLink& serverLink;
    SendFlow& send;
};
