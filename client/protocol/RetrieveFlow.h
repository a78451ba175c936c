#pragma once
// Selecting a waiting message in the inbox and asking the server for it.

class Feedback;
class ProgramFolder;
class ServerLink;
struct ClientControls;
struct ClientState;

class RetrieveFlow {
public:
    RetrieveFlow(const ProgramFolder& programFolder, ClientControls& w, ClientState& st,
                 Feedback& feedback, ServerLink& serverLink)
        : programFolder(programFolder), w(w), st(st), feedback(feedback), serverLink(serverLink)
    {
    }
    void rowClicked(int row);
    void rowDoubleClicked(int row);
    void retrieveClicked();

private:
    const ProgramFolder& programFolder;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    ServerLink& serverLink;
};
