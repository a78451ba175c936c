#pragma once
// Steps a user takes in the main window, shared by the end-to-end tests.

#include "core/FrmClient.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
