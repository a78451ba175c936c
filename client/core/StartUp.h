#pragma once
// What the main window does when it loads (and again when the pager hands
// back), the saving of the user's own address on a first run, and the
// address prompt of the interface poll.

class FrmClient;

class StartUp {
public:
    explicit StartUp(FrmClient& w) : w(w) {}

    void run();
    void saveAddress();
    void saveButtonRelease();
    // First branch of the interface poll; false ends the poll (no address
    // stored yet).
    bool addressPrompt();

private:
    FrmClient& w;
};
