#include "ServerLink.h"

#include "core/ClientContext.h"
#include "core/FrmClient.h"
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
    return (*w.tcpServer)[w.st.intSock];
}

void ServerLink::connectAttempt(Attempt variant)
{
    if (variant == Attempt::Reconnect) w.cmdReconnect->setEnabled(false);
    if (variant == Attempt::StartUp)
        w.st.bytConnectCountdown = 20;
    else if (variant == Attempt::Reconnect)
        w.st.bytConnectCountdown = 60;
    SocketControl& s = socket();
    if (variant != Attempt::Reconnect) w.labIPaddr->setText(s.localIP());
    if (!w.ctx.server.problem.isEmpty()) {
        // server.ini names no usable server: say which value, in every
        // variant, rather than connect somewhere else or blame the network.
        w.st.bytConnectCountdown = 0;
        w.setLinkStatus(w.ctx.server.problem, w.ctx.server.problemBrief);
        w.cmdReconnect->setEnabled(true);
        w.cmdDisconnect->setEnabled(false);
        return;
    }
    w.setLinkStatus(Connecting);
    if (s.state() != SocketControl::Closed) s.close();
    s.setLocalPort(0);
    if (s.connectTo(w.ctx.server.address, static_cast<quint16>(w.st.intServerPort),
                    w.ctx.serverCheck()))
        return;

    // The connect call itself failed (an unusable server address setting,
    // say). A key for private links that cannot be read or made is said in
    // the link status in every variant: the dialog would not tell why.
    const SocketFailure failure = s.lastCallFailure();
    if (variant == Attempt::StartUp && !socketerrors::isPrivateLinkFailure(failure.number)) {
        w.st.bytConnectCountdown = 0;
        w.hide();
        w.ctx.frmConerr().show();
        return;
    }
    // After saving the address or on Reconnect the window stays: the failure
    // is shown like a socket error and Reconnect is offered again.
    w.st.bytConnectCountdown = 0;
    showLinkError(failure.number, failure.description);
    w.cmdReconnect->setEnabled(true);
    w.cmdDisconnect->setEnabled(false);
}

void ServerLink::onConnect(int index)
{
    w.st.bytConnectCountdown = 0;
    // A pager switch armed on an earlier link ended with that link.
    w.st.intPagerSwitch = 0;
    w.setLinkStatus(QStringLiteral("Connected to Voicemail Server #1"));
    w.cmdDisconnect->setEnabled(true);
    w.txtRecipient->setEnabled(true);
    (*w.tcpServer)[index].sendData(QStringLiteral("L") + w.ctx.strYourEmail);
}

void ServerLink::showLinkError(int number, const QString& description)
{
    // A private link's failure is a sentence of its own, shown alone.
    if (socketerrors::isPrivateLinkFailure(number)) {
        w.setLinkStatus(description, socketerrors::brief(number));
        return;
    }
    w.setLinkStatus(QStringLiteral("Error:") + QString::number(number) + description);
}

void ServerLink::linkLost()
{
    w.dispatcher().linkLost();
    w.sendFlow().linkLost();
}

bool ServerLink::usable()
{
    return socket().state() == SocketControl::Connected;
}

bool ServerLink::loggedIn()
{
    return w.st.intLoggedIn == 1 && usable();
}

void ServerLink::onError(int, int number, const QString& description)
{
    linkLost();
    w.st.intLinkError = 1;
    w.st.bytConnectCountdown = 0;
    if (number == 10060) {
        w.setLinkStatus(QStringLiteral("Kestra System Offline"));
        w.playPrompt(QStringLiteral("c:\\kestra\\Hostoff.wav"));
    } else if (number == 10061) {
        w.setLinkStatus(QStringLiteral("All Ports In Use"));
        w.playPrompt(QStringLiteral("c:\\kestra\\Inuse.wav"));
    } else {
        showLinkError(number, description);
    }
}

void ServerLink::onClose(int index)
{
    SocketControl& s = (*w.tcpServer)[index];
    linkLost();
    if (w.st.intPagerSwitch == -1) {
        w.st.intPagerSwitch = 0;
        s.close();
        w.st.intLoggedIn = 0;
        w.ctx.showPager();
        w.hide();
        return;
    }
    s.close();
    w.st.intLoggedIn = 0;
    w.setLinkStatus(QStringLiteral("Server Offline"));
    w.cmdRetrieve->setEnabled(false);
    w.cmdDisconnect->setEnabled(false);
    w.cmdReconnect->setEnabled(true);
    w.cmdPage->setEnabled(false);
    w.cmdClose->setEnabled(true);
    w.txtInbox->clear();
    w.playPrompt(QStringLiteral("c:\\kestra\\Hostoff.wav"));
}

void ServerLink::disconnect()
{
    SocketControl& s = socket();
    if (s.state() != SocketControl::Closed) s.close();
    linkLost();
    w.st.intLoggedIn = 0;
    w.setLinkStatus(QStringLiteral("Disconnected"));
    w.setStatus(QString());
    for (QWidget* c : std::initializer_list<QWidget*>{w.cmdRecord, w.cmdPreview, w.cmdRetrieve,
                                                      w.cmdPlay, w.cmdSave, w.cmdPage})
        c->setEnabled(false);
    w.cmdReconnect->setEnabled(true);
    w.cmdDisconnect->setEnabled(false);
    w.txtRecipient->clear();
    w.txtInbox->clear();
    w.st.bytConnectCountdown = 0;
}

void ServerLink::closeProgram()
{
    SocketControl& s = socket();
    if (s.state() != SocketControl::Closed) s.close();
    w.ctx.endProgram();
}

void ServerLink::watchdog()
{
    if (w.st.intLoggedIn == 0 && w.st.bytConnectCountdown > 0) {
        --w.st.bytConnectCountdown;
        w.st.bytBlink ^= 1;
        w.setLinkStatus(w.st.bytBlink == 0 ? QString() : Connecting);
        if (w.st.bytConnectCountdown == 0) onClose(w.st.intSock);
        return;
    }
    w.setStatusColour(ui::Black);
    w.st.bytBlink = 0;
}

void ServerLink::linkErrorBranch()
{
    if (w.st.intLinkError != 1) return;
    w.cmdReconnect->setEnabled(true);
    w.cmdDisconnect->setEnabled(false);
    w.st.intLinkError = 0;
}

void ServerLink::backFromPagerBranch()
{
    if (!w.ctx.blnBackFromPager) return;
    w.ctx.unloadPager();
    w.txtInbox->clear();
    w.startUp().run();
}
