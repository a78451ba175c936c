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

    // The element of the server link (`intSock`).
    SocketControl& socket();

private:
    void showLinkError(int number, const QString& description);
    FrmClient& w;
};
