/*
 * Takes the server socket through connecting, login, loss and closing, and keeps the main window's
 * buttons and status text in step. connectAttempt starts a countdown that watchdog lowers until
 * onConnect or onError clears it; if it runs out, the attempt ends through onClose. onError leaves
 * the buttons to linkErrorBranch, which a flag in the shared state tells to act. onError, onClose
 * and disconnect all use linkLost to make the dispatcher and the send flow give up their work.
 */
#include "ServerLink.h"

#include "core/ClientContext.h"
#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/ClientWindows.h"
#include "core/Feedback.h"
#include "core/FrmConerr.h"
#include "core/SocketControl.h"
#include "core/StartUp.h"
#include "core/Ui.h"
#include "protocol/Dispatcher.h"
#include "protocol/SendFlow.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {
const QString Connecting = QStringLiteral("Connecting to server...");
}

SocketControl& ServerLink::socket()
{
    // Looked up by the current index at each call, so a change of intSock is followed.
    return (*w.tcpServer)[st.intSock];
}

void ServerLink::connectAttempt(Attempt variant)
{
    // Stops a second click from starting another attempt over this one; the failure paths below
    // enable the button again.
    if (variant == Attempt::Reconnect) w.cmdReconnect->setEnabled(false);
    // The count is in watchdog calls. SaveAddress sets none of its own, so a count already running
    // simply goes on.
    if (variant == Attempt::StartUp)
        st.bytConnectCountdown = 20;
    else if (variant == Attempt::Reconnect)
        st.bytConnectCountdown = 60;
    SocketControl& s = socket();
    if (variant != Attempt::Reconnect) w.labIPaddr->setText(s.localIP());
    if (!ctx.server.problem.isEmpty()) {
        // server.ini names no usable server: say which value, in every
        // variant, rather than connect somewhere else or blame the network.
        st.bytConnectCountdown = 0;
        feedback.setLinkStatus(ctx.server.problem, ctx.server.problemBrief);
        w.cmdReconnect->setEnabled(true);
        w.cmdDisconnect->setEnabled(false);
        return;
    }
    feedback.setLinkStatus(Connecting);
    if (s.state() != SocketControl::Closed) s.close();
    s.setLocalPort(0);
    // True means only that the attempt has begun; its outcome arrives later through onConnect or
    // onError, with the countdown still running.
    if (s.connectTo(ctx.server.address, static_cast<quint16>(st.intServerPort), ctx.serverCheck()))
        return;

    // The connect call itself failed (an unusable server address setting,
    // say). A key for private links that cannot be read or made is said in
    // the link status in every variant: the dialog would not tell why.
    const SocketFailure failure = s.lastCallFailure();
    if (variant == Attempt::StartUp && !socketerrors::isPrivateLinkFailure(failure.number)) {
        st.bytConnectCountdown = 0;
        window.hide();
        windows.frmConerr().show();
        return;
    }
    // After saving the address or on Reconnect the window stays: the failure
    // is shown like a socket error and Reconnect is offered again.
    st.bytConnectCountdown = 0;
    showLinkError(failure.number, failure.description);
    w.cmdReconnect->setEnabled(true);
    w.cmdDisconnect->setEnabled(false);
}

void ServerLink::onConnect(int index)
{
    // Ends the watchdog's count, which would otherwise go on until login and could close a link
    // that is already up.
    st.bytConnectCountdown = 0;
    // A pager switch armed on an earlier link ended with that link.
    st.intPagerSwitch = 0;
    feedback.setLinkStatus(QStringLiteral("Connected to Voicemail Server #1"));
    w.cmdDisconnect->setEnabled(true);
    w.txtRecipient->setEnabled(true);
    (*w.tcpServer)[index].sendData(QStringLiteral("L") + ctx.strYourEmail);
}

void ServerLink::showLinkError(int number, const QString& description)
{
    // A private link's failure is a sentence of its own, shown alone.
    if (socketerrors::isPrivateLinkFailure(number)) {
        feedback.setLinkStatus(description, socketerrors::brief(number));
        return;
    }
    feedback.setLinkStatus(QStringLiteral("Error:") + QString::number(number) + description);
}

void ServerLink::linkLost()
{
    dispatcher.linkLost();
    send.linkLost();
}

bool ServerLink::usable()
{
    return socket().state() == SocketControl::Connected;
}

bool ServerLink::loggedIn()
{
    // onError leaves intLoggedIn as it was, so the login flag alone does not prove that the link
    // is still there.
    return st.intLoggedIn == 1 && usable();
}

bool ServerLink::exchangeUnderWay()
{
    return st.intRetrieving == 1 || send.underWay();
}

void ServerLink::onError(int, int number, const QString& description)
{
    linkLost();
    // The buttons are not changed here: linkErrorBranch finds this flag at its next call and
    // offers Reconnect.
    st.intLinkError = 1;
    st.bytConnectCountdown = 0;
    if (number == 10060) {
        feedback.setLinkStatus(QStringLiteral("Kestra System Offline"));
        feedback.playPrompt(QStringLiteral("c:\\kestra\\Hostoff.wav"));
    } else if (number == 10061) {
        feedback.setLinkStatus(QStringLiteral("All Ports In Use"));
        feedback.playPrompt(QStringLiteral("c:\\kestra\\Inuse.wav"));
    } else {
        showLinkError(number, description);
    }
}

void ServerLink::onClose(int index)
{
    SocketControl& s = (*w.tcpServer)[index];
    linkLost();
    // With -1 the close belongs to a switch to the pager: the pager replaces this window, and the
    // offline text and prompt are skipped. The value is reset at once, so the next close counts as
    // an ordinary loss.
    if (st.intPagerSwitch == -1) {
        st.intPagerSwitch = 0;
        s.close();
        st.intLoggedIn = 0;
        windows.showPager();
        window.hide();
        return;
    }
    // watchdog also comes here with a socket that never connected; closing it abandons the
    // attempt.
    s.close();
    st.intLoggedIn = 0;
    feedback.setLinkStatus(QStringLiteral("Server Offline"));
    w.cmdRetrieve->setEnabled(false);
    w.cmdDisconnect->setEnabled(false);
    w.cmdReconnect->setEnabled(true);
    w.cmdPage->setEnabled(false);
    w.cmdClose->setEnabled(true);
    w.txtInbox->clear();
    feedback.playPrompt(QStringLiteral("c:\\kestra\\Hostoff.wav"));
}

void ServerLink::disconnect()
{
    SocketControl& s = socket();
    if (s.state() != SocketControl::Closed) s.close();
    linkLost();
    st.intLoggedIn = 0;
    feedback.setLinkStatus(QStringLiteral("Disconnected"));
    feedback.setStatus(QString());
    // Goes further than onClose, which leaves Record, Preview, Play and Save as they are.
    for (QWidget* c : std::initializer_list<QWidget*>{w.cmdRecord, w.cmdPreview, w.cmdRetrieve,
                                                      w.cmdPlay, w.cmdSave, w.cmdPage})
        c->setEnabled(false);
    w.cmdReconnect->setEnabled(true);
    w.cmdDisconnect->setEnabled(false);
    w.txtRecipient->clear();
    w.txtInbox->clear();
    // Left running, the count would make watchdog blink the connecting text over "Disconnected"
    // and finally call onClose, which reports the server as offline.
    st.bytConnectCountdown = 0;
}

void ServerLink::closeProgram()
{
    SocketControl& s = socket();
    if (s.state() != SocketControl::Closed) s.close();
    ctx.endProgram();
}

void ServerLink::watchdog()
{
    // Once logged in, or with the count at zero, a call only resets the colour and the blink
    // phase.
    if (st.intLoggedIn == 0 && st.bytConnectCountdown > 0) {
        --st.bytConnectCountdown;
        // Flips between 0 and 1, so the text alternates with a blank; from 0, the first call shows
        // the text.
        st.bytBlink ^= 1;
        feedback.setLinkStatus(st.bytBlink == 0 ? QString() : Connecting);
        // Running out is handled like a close by the server: with no pager switch armed, a
        // start-up count of 20 ends in "Server Offline" on the twentieth call.
        if (st.bytConnectCountdown == 0) onClose(st.intSock);
        return;
    }
    feedback.setStatusColour(ui::Black);
    st.bytBlink = 0;
}

void ServerLink::linkErrorBranch()
{
    if (st.intLinkError != 1) return;
    w.cmdReconnect->setEnabled(true);
    w.cmdDisconnect->setEnabled(false);
    // Cleared so that one error sets the buttons once; otherwise each poll would disable
    // Disconnect again, even after a later connect had enabled it.
    st.intLinkError = 0;
}

void ServerLink::backFromPagerBranch()
{
    // The pager is unloaded and the old inbox text removed before the start-up sequence runs
    // again, so the window begins afresh.
    if (!ctx.blnBackFromPager) return;
    windows.unloadPager();
    w.txtInbox->clear();
    startUp.run();
}
