#include "SendFlow.h"

#include "core/ClientContext.h"
#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/ClientWindows.h"
#include "core/EventPump.h"
#include "core/Feedback.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "core/Ui.h"
#include "protocol/Controls.h"
#include "protocol/SealedMail.h"
#include "wire/Wire.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {
bool startsWith(const QString& text, char c)
{
    return !text.isEmpty() && text.front() == QLatin1Char(c);
}
} // namespace

SendFlow::SendFlow(ClientContext& ctx, ClientWindows& windows, QWidget& window, ClientControls& w,
                   ClientState& st, Feedback& feedback, ServerLink& serverLink, SealedMail& sealed)
    : ctx(ctx), windows(windows), window(window), w(w), st(st), feedback(feedback),
      serverLink(serverLink), sealed(sealed)
{
    // A failure text is kept until the user next presses a key or a button
    // on the window: the poll would otherwise clear it before it is read.
    ui::onUserInput(&window, [this] { m_failureShown = false; });
}

void SendFlow::sendClicked()
{
    // One conversation at a time on the link: the server would take a
    // second one's request for part of the first.
    if (serverLink.exchangeUnderWay()) return;
    if (!wire::carries(w.txtRecipient->text())) {
        // The wire carries Latin-1 only: the server would take "?" in place
        // of the character and deliver to whoever has that address.
        QApplication::beep();
        showFailure(QStringLiteral("Voicemail Not Sent: Western European Letters Only"));
        return;
    }
    if (!serverLink.usable()) {
        // Nothing would go out: the bytes would be dropped and the window
        // would wait for answers that never come.
        showFailure(QStringLiteral("Voicemail Not Sent"));
        return;
    }
    if (!QFile(st.strOutFile).open(QIODevice::ReadOnly)) {
        // A stop that wrote nothing (no input device, a full disk): once
        // the server has asked for the size there is no way back but to
        // drop the link, so nothing is asked of it.
        showFailure(QStringLiteral("Recording Could Not Be Read"));
        return;
    }
    // A retrieval started now would write its request into the upload and
    // take this send's answers for its own: Retrieve waits for the send.
    m_retrieveWasOn = w.cmdRetrieve->isEnabled();
    controls::disable({w.cmdPage, w.txtInbox, w.cmdDisconnect, w.cmdSend, w.cmdRecord, w.cmdPreview,
                       w.cmdClose, w.txtRecipient, w.cmdRetrieve});
    feedback.setStatus(QStringLiteral("Sending Voicemail"));
    m_underWay = true;
    // On a private link the recording is sealed to the recipient's key
    // first (once the recipient's record has come), or the send stops.
    const QString recipient = w.txtRecipient->text();
    sealed.beforeSend(recipient, st.strOutFile,
                      [this, recipient](SealedMail::SendDecision decision) {
                          if (decision.failure) return stopBeforeRequest(*decision.failure);
                          m_uploadFile = decision.uploadFile;
                          // The recipient travels exactly as typed, blanks included.
                          serverLink.socket().sendData(QStringLiteral("S") + recipient);
                      });
}

void SendFlow::stopBeforeRequest(const QString& text)
{
    // Nothing was asked of the server: the window is given back whole, and
    // the same recording can go once the user has acted on the text.
    endSend();
    QApplication::beep();
    showFailure(text);
    controls::enable({w.cmdPage, w.cmdDisconnect, w.cmdClose});
    giveRetrieveBack();
}

bool SendFlow::handleAnswer(const QString& text)
{
    // The server has nothing to ask or answer while no send is under way.
    if (!m_underWay) return false;
    // Case matters: "G" asks for the size, "g" for the data.
    if (startsWith(text, 'G')) {
        sendSize();
        return true;
    }
    if (startsWith(text, 'g')) {
        sendBlocks();
        return true;
    }
    if (st.bytAwaitAck == AwaitingAck) {
        acknowledged();
        return true;
    }
    if (startsWith(text, 'U')) {
        // "U " and a reason: the server refuses this send for a reason of
        // its own (a full mailbox, a sender over its limits), shown as it
        // came. Any other "U" answer is an unknown recipient.
        if (text.startsWith(QLatin1String("U ")) && !text.mid(2).trimmed().isEmpty())
            sendRefused(text.mid(2).trimmed());
        else
            recipientUnknown();
        return true;
    }
    return false;
}

void SendFlow::sendSize()
{
    m_recording.close();
    m_recording.setFileName(m_uploadFile);
    if (!m_recording.open(QIODevice::ReadOnly)) {
        // The recording went after the click. The server now waits for a
        // size, and whatever the window sent next (a retrieval, a page)
        // would be taken for one: the link is let go as Disconnect does,
        // and Reconnect starts afresh.
        endSend();
        m_retrieveWasOn = false;
        const QString recipient = w.txtRecipient->text();
        serverLink.disconnect();
        // The recipient stays for the next recording, and Close, locked by
        // the click, comes back.
        w.txtRecipient->setText(recipient);
        w.cmdClose->setEnabled(true);
        showFailure(QStringLiteral("Recording Could Not Be Read"));
        return;
    }
    // The file stays open until the server asks for the data.
    serverLink.socket().sendData(static_cast<qint32>(m_recording.size()));
}

void SendFlow::sendBlocks()
{
    // A data request without a size request before it has no file to send.
    if (!m_recording.isOpen()) return;
    const quint64 send = m_sendsEnded;
    SocketControl& s = serverLink.socket();
    const qint64 length = m_recording.size();
    const qint64 fullBlocks = length / BlockSize;
    for (qint64 i = 1; i <= fullBlocks; ++i) {
        s.sendBlock(m_recording.read(BlockSize));
        const double share = static_cast<double>(i * BlockSize) / static_cast<double>(length);
        feedback.setStatus(QStringLiteral("Transmission progress: ") +
                           QString::number(static_cast<qint64>(share * 100)) + QLatin1Char('%'));
        events::letPendingRun();
        // The link may have been lost meanwhile, which ends this send; a
        // send started after that has a file and a link of its own, and is
        // not this loop's to drive.
        if (send != m_sendsEnded || !m_recording.isOpen()) return;
    }
    const QByteArray rest = m_recording.read(length - fullBlocks * BlockSize);
    if (!rest.isEmpty()) s.sendBlock(rest);
    s.flushBlocks();
    m_recording.close();
    st.bytAwaitAck = AwaitingAck;
    feedback.setStatus(QStringLiteral("Waiting for acknowledgment..."));
    w.cmdClose->setEnabled(true);
}

void SendFlow::acknowledged()
{
    endSend();
    st.bytAwaitAck = 0;
    feedback.setStatus(QString());
    feedback.playPrompt(QStringLiteral("c:\\kestra\\Msgsent.wav"));
    if (const auto note = sealed.afterAcknowledgment()) feedback.setStatus(*note);
    controls::enable({w.cmdRecord, w.txtInbox});
    // The link may have gone while the prompt played.
    if (serverLink.loggedIn()) controls::enable({w.cmdPage, w.cmdDisconnect});
    giveRetrieveBack();
}

void SendFlow::recipientUnknown()
{
    endSend();
    QApplication::beep();
    ui::setTextColour(w.txtRecipient, ui::Red);
    w.txtRecipient->setText(QStringLiteral("Recipient Is Unknown (Click Here)"));
    controls::enable({w.cmdRecord, w.cmdPreview, w.txtRecipient, w.cmdPage, w.txtInbox});
    giveRetrieveBack();
}

void SendFlow::sendRefused(const QString& reason)
{
    endSend();
    QApplication::beep();
    // The recipient stays as typed, for a send again later.
    feedback.setStatusColour(ui::Red);
    feedback.setStatus(reason);
    m_failureShown = true;
    controls::enable({w.cmdRecord, w.cmdPreview, w.txtRecipient, w.cmdPage, w.txtInbox});
    w.cmdSend->setEnabled(st.intRetrieving == 0);
    giveRetrieveBack();
}

void SendFlow::endSend()
{
    m_underWay = false;
    ++m_sendsEnded;
    // Its sealed copy, if it had one, goes with it.
    sealed.sendEnded();
}

void SendFlow::giveRetrieveBack()
{
    // The row chosen before the send is still there to retrieve, unless the
    // link (and with it the list) went meanwhile.
    if (std::exchange(m_retrieveWasOn, false) && serverLink.loggedIn() && st.blnListReady)
        w.cmdRetrieve->setEnabled(true);
}

void SendFlow::linkLost()
{
    // A send cut off by the loss of the link: the recording file is closed
    // and the window given back, so the same recording can be sent again
    // after reconnecting. A later answer on a new link is not taken as this
    // send's acknowledgment.
    if (!m_underWay) return;
    endSend();
    m_retrieveWasOn = false;
    const bool uploaded = st.bytAwaitAck == AwaitingAck;
    m_recording.close();
    st.bytAwaitAck = 0;
    showFailure(uploaded ? QStringLiteral("Voicemail Not Confirmed")
                         : QStringLiteral("Voicemail Not Sent"));
}

void SendFlow::showFailure(const QString& text)
{
    feedback.setStatusColour(ui::Black);
    feedback.setStatus(text);
    m_failureShown = true;
    controls::enable({w.cmdRecord, w.cmdPreview, w.txtRecipient, w.txtInbox});
}

void SendFlow::recipientReset()
{
    // Clicking into a text box after a recipient-not-found reply clears the
    // warning.
    if (windows.photoVisible()) return;
    if (!qobject_cast<QLineEdit*>(window.focusWidget())) return;
    if (ui::textColour(w.txtRecipient) != ui::Red) return;
    ui::setTextColour(w.txtRecipient, ui::Black);
    w.txtRecipient->clear();
}

void SendFlow::addressHandOver()
{
    if (ctx.strPickedAddress.isEmpty()) return;
    w.txtRecipient->setText(ctx.strPickedAddress);
    ctx.strPickedAddress.clear();
}

void SendFlow::recipientPrompt()
{
    if (!w.cmdPreview->isEnabled()) return;
    if (w.txtRecipient->text().isEmpty()) {
        w.cmdSend->setEnabled(false);
        if (!ctx.blnAddressBookOpen) w.txtRecipient->setFocus();
        // A failure (a recording cut short) is read first; the prompt
        // follows the user's next key or click.
        if (m_failureShown) return;
        feedback.setStatusColour(ui::Yellow);
        feedback.setStatus(QStringLiteral("Please enter Recipient's Email address"));
        return;
    }
    // Not while a download is under way: the send's request would go into
    // the middle of it.
    w.cmdSend->setEnabled(st.intRetrieving == 0);
    if (m_failureShown) return;
    feedback.setStatus(QString());
    feedback.setStatusColour(ui::Black);
}

bool SendFlow::acknowledgmentBlink()
{
    if (st.bytAwaitAck != AwaitingAck) return false;
    st.bytBlink ^= 1;
    feedback.setStatusColour(st.bytBlink == 0 ? ui::Black : ui::Red);
    return true;
}
