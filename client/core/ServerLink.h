#pragma once
// The main window's link to the voice-mail server: the three kinds of
// connect attempt, the connect watchdog, the link events, Disconnect,
// Close, and the interface poll's link-error and back-from-pager branches.

#include <QString>

class ClientContext;
class ClientWindows;
class Dispatcher;
class Feedback;
class QWidget;
class SendFlow;
class SocketControl;
class StartUp;
struct ClientControls;
struct ClientState;

class ServerLink {
public:
    enum class Attempt { StartUp, SaveAddress, Reconnect };

    ServerLink(ClientContext& ctx, ClientWindows& windows, QWidget& window, ClientControls& w,
               ClientState& st, Feedback& feedback, StartUp& startUp, Dispatcher& dispatcher,
               SendFlow& send)
        : ctx(ctx), windows(windows), window(window), w(w), st(st), feedback(feedback),
          startUp(startUp), dispatcher(dispatcher), send(send)
    {
    }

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
    // A send or a download is talking with the server. Its conversation
    // owns the link until it ends: whatever lets events run meanwhile (a
    // prompt, a replay) gives back no control that would start another
    // request on the link or touch the message being received; the
    // exchange's own end gives them back.
    bool exchangeUnderWay();

    // The element of the server link (`intSock`).
    SocketControl& socket();

private:
    void showLinkError(int number, const QString& description);
    ClientContext& ctx;
    ClientWindows& windows;
    QWidget& window;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    StartUp& startUp;
    Dispatcher& dispatcher;
    SendFlow& send;
};
