#pragma once
// What the main window does when it loads (and again when the pager hands
// back), the saving of the user's own address on a first run, and the
// address prompt of the interface poll.

#include <QString>

class ClientContext;
class ClientWindows;
class Feedback;
class QWidget;
class ServerLink;
struct ClientControls;
struct ClientState;

class StartUp {
public:
    StartUp(ClientContext& ctx, ClientWindows& windows, QWidget& window, ClientControls& w,
            ClientState& st, Feedback& feedback, ServerLink& serverLink)
        : ctx(ctx), windows(windows), window(window), w(w), st(st), feedback(feedback),
          serverLink(serverLink)
    {
    }

    void run();
    void saveAddress();
    void saveButtonRelease();
    // First branch of the interface poll; false ends the poll (no address
    // stored yet).
    bool addressPrompt();

private:
    ClientContext& ctx;
    ClientWindows& windows;
    QWidget& window;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    ServerLink& serverLink;
    // The address last refused; the prompt says why while the box holds it.
    QString m_refusedAddress;
};
