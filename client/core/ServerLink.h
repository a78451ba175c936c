#pragma once
// The main window's link to the voice-mail server: the three kinds of
// connect attempt, the connect watchdog, the link events, Disconnect,
// Close, and the interface poll's link-error and back-from-pager branches.

#include <QString>

class FrmClient;
class SocketControl;

class ServerLink {
public:
    enum class Attempt { StartUp, SaveAddress, Reconnect };

    explicit ServerLink(FrmClient& w) : w(w) {}

    void connectAttempt(Attempt variant);
    void onConnect(int index);
    void onError(int index, int number, const QString& description);
    void onClose(int index);
    void disconnect();
    void closeProgram();
    void watchdog();
    void linkErrorBranch();
    void backFromPagerBranch();
    // The link to the server is gone (closed by the server, failed, or let
    // go by the user): each flow gives up what it had under way on it.
    void linkLost();
    // True when a request can go out on the link now.
    bool usable();
    // True while logged in on a usable link: what a handler checks before it
    // gives back controls that need the link (Page, Disconnect, Retrieve)
    // after letting events run, during which the link may have gone.
    bool loggedIn();

    // The element of the server link (`intSock`).
    SocketControl& socket();

private:
    void showLinkError(int number, const QString& description);
    FrmClient& w;
};
