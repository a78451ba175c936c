#pragma once
// The sound side of the main window: recording with its countdown, preview,
// replay, and the clock of the one-second tick.

class FrmClient;

class Recorder {
public:
    explicit Recorder(FrmClient& w) : w(w) {}
    void recordPressed();
    void tickFirstHalf();
    void previewPressed();
    void playPressed();
    // The click of Replay; the download calls it too.
    void replay();

private:
    void deleteOldRecordings();
    FrmClient& w;
};
