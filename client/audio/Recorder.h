#pragma once
// The sound side of the main window: recording with its countdown, preview,
// replay, and the clock of the one-second tick.

class Feedback;
class ProgramFolder;
class ServerLink;
struct ClientControls;
struct ClientState;

class Recorder {
public:
    Recorder(const ProgramFolder& programFolder, ClientControls& w, ClientState& st,
             Feedback& feedback, ServerLink& serverLink)
        : programFolder(programFolder), w(w), st(st), feedback(feedback), serverLink(serverLink)
    {
    }
    void recordPressed();
    void tickFirstHalf();
    void previewPressed();
    void playPressed();
    // The click of Replay; the download calls it too.
    void replay();

private:
    void deleteOldRecordings();
    const ProgramFolder& programFolder;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    ServerLink& serverLink;
};
