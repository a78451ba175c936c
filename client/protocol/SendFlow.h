#pragma once
// Sending the current recording to a recipient: the Send click, the
// server's answers, the interface poll's recipient steps and the blinking
// wait for the acknowledgment.

#include <QString>

class FrmClient;

class SendFlow {
public:
    explicit SendFlow(FrmClient& w) : w(w) {}
    void sendClicked();
    // The dispatcher's logged-in arrivals; false when the answer is not one
    // of the send conversation's.
    bool handleAnswer(const QString& text);
    void recipientReset();
    void addressHandOver();
    void recipientPrompt();
    // True while an acknowledgment is awaited: the rest of the tick is skipped.
    bool acknowledgmentBlink();

private:
    FrmClient& w;
};
