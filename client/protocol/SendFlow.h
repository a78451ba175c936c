#pragma once
// Sending the current recording to a recipient: the Send click, the
// server's answers, the interface poll's recipient steps and the blinking
// wait for the acknowledgment.

#include <QFile>
#include <QString>

class FrmClient;

class SendFlow {
public:
    explicit SendFlow(FrmClient& w);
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

    // From the Send click to the server's last answer of that send.
    bool underWay() const { return m_underWay; }

    static constexpr int BlockSize = 1024;
    static constexpr quint8 AwaitingAck = 99;

private:
    void sendSize();
    void sendBlocks();
    void acknowledged();
    void recipientUnknown();
    void sendRefused(const QString& reason);
    void showFailure(const QString& text);
    void giveRetrieveBack();

    FrmClient& w;
    QFile m_recording;
    bool m_underWay = false;      // from the Send click to the server's last answer
    bool m_failureShown = false;  // a failure text waits for the user to act
    bool m_retrieveWasOn = false; // Retrieve, locked by the send, was offered before
};
