#pragma once
// Selecting a waiting message in the inbox and asking the server for it.

class FrmClient;

class RetrieveFlow {
public:
    explicit RetrieveFlow(FrmClient& w) : w(w) {}
    void rowClicked(int row);
    void rowDoubleClicked(int row);
    void retrieveClicked();

private:
    FrmClient& w;
};
