#pragma once
// What the main window does when it loads (and again when the pager hands
// back), the saving of the user's own address on a first run, and the
// address prompt of the interface poll.

#include <QString>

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
    // The address last refused; the prompt says why while the box holds it.
    QString m_refusedAddress;
};
