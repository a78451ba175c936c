#pragma once
// Sending the current recording to a recipient: the Send click, the
// server's answers, the interface poll's recipient steps and the blinking
// wait for the acknowledgment.

#include <QFile>
#include <QString>

class ClientContext;
class ClientWindows;
class Feedback;
class QWidget;
class SealedMail;
class ServerLink;
struct ClientControls;
struct ClientState;

class SendFlow {
public:
    SendFlow(ClientContext& ctx, ClientWindows& windows, QWidget& window, ClientControls& w,
             ClientState& st, Feedback& feedback, ServerLink& serverLink, SealedMail& sealed);
    void sendClicked();
    // The dispatcher's logged-in arrivals; false when the answer is not one
    // of the send conversation's.
    bool handleAnswer(const QString& text);
    void recipientReset();
    void addressHandOver();
    void recipientPrompt();
    // True while an acknowledgment is awaited: the rest of the tick is skipped.
    bool acknowledgmentBlink();

    // The link is gone: a send under way on it ends, visibly.
    void linkLost();

    // A text the poll keeps in the status line until the user next acts;
    // Record, Preview, the recipient and the list are given back with it.
    void showFailure(const QString& text);

    // From the Send click to the server's last answer of that send.
    bool underWay() const { return m_underWay; }

    static constexpr int BlockSize = 1024;
    static constexpr quint8 AwaitingAck = 99;

private:
    void sendSize();
    void sendBlocks();
    void acknowledged();
    void recipientUnknown();
    // A send stopped before its request: sealing found a reason not to send.
    void stopBeforeRequest(const QString& text);
    void sendRefused(const QString& reason);
    void giveRetrieveBack();
    void endSend();

    ClientContext& ctx;
    ClientWindows& windows;
    QWidget& window;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    ServerLink& serverLink;
    SealedMail& sealed;
    QFile m_recording;
    // What the upload sends: the recording, or its sealed copy.
    QString m_uploadFile;
    bool m_underWay = false;      // from the Send click to the server's last answer
    bool m_failureShown = false;  // a failure text waits for the user to act
    bool m_retrieveWasOn = false; // Retrieve, locked by the send, was offered before
    // Counts sends that ended: the block loop, which lets events run after
    // each block, sees whether its send is still the one under way (a new
    // send may have started meanwhile, after a link loss, on a new link).
    quint64 m_sendsEnded = 0;
};
