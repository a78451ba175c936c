#pragma once
// Steps a user takes in the main window, shared by the end-to-end tests.

#include "core/FrmClient.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The link status as the user can read it whole: the box shows the key
// words of a long sentence, and the sentence is then its tool tip.
inline QString linkStatusSentence(FrmClient& w)
{
    const QString tip = w.txtLinkstatus->toolTip();
    return tip.isEmpty() ? w.txtLinkstatus->text() : tip;
}

// Waits until the login reply has been taken and Record is offered.
inline bool waitLoggedIn(FrmClient& w)
{
    return QTest::qWaitFor([&] { return w.st.intLoggedIn == 1 && w.cmdRecord->isEnabled(); },
                           10000);
}

// A stopped recording to `recipient`; the poll enables Send, then Send.
inline void sendRecording(FrmClient& w, const QString& recipient)
{
    w.cmdPreview->setEnabled(true);
    w.txtRecipient->setText(recipient);
    w.poll();
    QTest::mouseClick(w.cmdSend, Qt::LeftButton);
}

// Waits until the send has been acknowledged and the window given back.
inline bool waitSendAcknowledged(FrmClient& w)
{
    return QTest::qWaitFor([&] { return w.cmdDisconnect->isEnabled() && w.st.bytAwaitAck == 0; },
                           10000);
}
