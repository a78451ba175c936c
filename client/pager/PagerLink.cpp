#include "PagerLink.h"

#include "core/ClientContext.h"
#include "core/ClientWindows.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
#include "core/ServerAddressRules.h"
#include "core/SocketControl.h"
#include "core/Ui.h"
#include "pager/FrmPager.h"
#include "pager/PageText.h"
#include "wire/Wire.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {
const QString UnableToConnect = QStringLiteral("Unable to connect");
}

SocketControl& PagerLink::element(int index)
{
    return (*w.tcpServer)[index];
}

void PagerLink::letPendingRun()
{
    if (m_pumpDepth > 0) return;
    ++m_pumpDepth;
    events::letPendingRun();
    --m_pumpDepth;
}

void PagerLink::enableLeaving()
{
    w.cmdRetrieveVm->setEnabled(true);
    w.cmdPagerOff->setEnabled(true);
}

// --- Started by the user ----------------------------------------------------

void PagerLink::pageNow()
{
    ClientContext& ctx = w.ctx;
    // An empty box occurs in any text, so it is caught here too.
    if (ctx.strYourEmail.contains(w.txtPageEmail->text())) {
        w.setStatus(QStringLiteral("Cannot Page Yourself!"));
        return;
    }
    // A character the wire cannot carry (such as "€") would arrive as "?",
    // and the page would still be reported delivered: nothing is sent.
    if (!wire::carries(w.txtPageEmail->text()) || !wire::carries(w.txtOutgoing->text())) {
        QApplication::beep();
        w.setStatus(CannotCarryStatus);
        return;
    }
    m_pageTo = w.txtPageEmail->text();
    const qsizetype space = m_pageTo.indexOf(QLatin1Char(' '));
    if (space >= 0) m_pageTo.truncate(space);
    m_pageText = w.txtOutgoing->text();
    w.st.blnLookingUp = true;
    // A delivery still under way is given up with the link that carries it;
    // left set, it would send the new page to the server instead of the
    // lookup.
    w.st.blnDelivering = false;
    w.st.blnBlink = false;
    w.cmdPagerOff->setEnabled(false);
    w.cmdRetrieveVm->setEnabled(false);
    w.cmdPage->setEnabled(false);
    SocketControl& s = element(LookupLink);
    if (s.state() != SocketControl::Closed) s.close();
    w.st.bytConnectTicks = ConnectTicks;
    s.setLocalPort(0);
    if (!s.connectTo(ctx.server.address, ctx.server.port, ctx.serverCheck())) {
        w.st.bytConnectTicks = 0;
        onError(LookupLink, s.lastCallFailure().number, s.lastCallFailure().description);
        return;
    }
    w.setStatus(QStringLiteral("Connecting..."));
}

void PagerLink::turnPagerOff()
{
    w.st.blnPagerOn = false;
    w.st.blnBlink = false;
    ui::setTextColour(w.labStatus, ui::Black);
    element(Listener).close();
    w.showListening(FrmPager::OffText);
    // The notice is a courtesy to the server: with the server away (or its
    // certificate changed) the user still leaves, after a bounded wait.
    w.st.bytLeaveTicks = LeaveTicks;
    SocketControl& in = element(IncomingLink);
    in.close();
    // A message awaited there is gone with the link.
    w.st.blnReceiving = false;
    ++m_incomingUse;
    in.setLocalPort(0);
    if (!in.connectTo(w.ctx.server.address, w.ctx.server.port, w.ctx.serverCheck()))
        onError(IncomingLink, in.lastCallFailure().number, in.lastCallFailure().description);
}

void PagerLink::voiceMailProgram()
{
    w.st.blnBackToVoiceMail = true;
    turnPagerOff();
}

// --- Load, unload and the tick ----------------------------------------------

void PagerLink::startListener()
{
    SocketControl& l = element(Listener);
    if (l.state() != SocketControl::Closed) l.close();
    l.setLocalPort(w.ctx.server.pagerPort);
    // A port taken by another program would leave a pager that looks on but
    // never hears a page; the user is told.
    if (!l.listen()) {
        w.setStatus(UnableToConnect);
        w.showListening(FrmPager::NotListeningText);
    }
}

void PagerLink::closeAll()
{
    for (int i : {LookupLink, IncomingLink, Listener})
        element(i).close();
}

void PagerLink::lookupTimeout()
{
    if (w.st.bytConnectTicks == 0) return;
    --w.st.bytConnectTicks;
    if (w.st.bytConnectTicks != 1) return;
    w.st.bytConnectTicks = 0;
    SocketControl& s = element(LookupLink);
    if (s.state() != SocketControl::Closed) s.close();
    enableLeaving();
    // Only the lookup link's operations end here; a page awaited on the
    // incoming link is not the lookup's to drop.
    w.st.blnLookingUp = false;
    w.st.blnDelivering = false;
    w.setStatus(UnableToConnect);
}

void PagerLink::leaveTimeout()
{
    if (w.st.bytLeaveTicks == 0) return;
    if (--w.st.bytLeaveTicks == 0) finishLeaving();
}

void PagerLink::finishLeaving()
{
    w.st.bytLeaveTicks = 0;
    SocketControl& in = element(IncomingLink);
    if (in.state() != SocketControl::Closed) in.close();
    if (w.st.blnBackToVoiceMail) {
        w.st.blnBackToVoiceMail = false;
        w.ctx.blnBackFromPager = true;
        w.hide();
        w.windows.frmClient().show();
        return;
    }
    element(Listener).close();
    w.ctx.endProgram();
}

void PagerLink::receiveTimeout()
{
    if (w.st.bytReceiveTicks == 0) return;
    --w.st.bytReceiveTicks;
    if (w.st.bytReceiveTicks != 0 || !w.st.blnReceiving) return;
    w.st.blnReceiving = false;
    element(IncomingLink).close();
}

// --- Socket events ------------------------------------------------------------

void PagerLink::onConnectionRequest(int index, qint32 requestId)
{
    if (index != Listener) return;
    // One incoming connection at a time: a message still awaited is dropped.
    SocketControl& in = element(IncomingLink);
    if (in.state() != SocketControl::Closed) in.close();
    in.setLocalPort(0);
    if (!in.accept(requestId)) return;
    ++m_incomingUse;
    w.st.blnReceiving = true;
    w.st.bytReceiveTicks = ReceiveTicks;
    w.setWindowState(w.windowState() & ~Qt::WindowMinimized);
    letPendingRun();
    w.txtOutgoing->setFocus();
}

void PagerLink::onConnect(int index)
{
    w.st.bytConnectTicks = 0;
    SocketControl& s = element(index);
    const QString& own = w.ctx.strYourEmail;
    if (w.st.blnDelivering && index == LookupLink) {
        w.setStatus(QStringLiteral("Connected..."));
        s.sendData(own + QLatin1Char(' ') + m_pageText);
        return;
    }
    // The incoming link connects only to turn the pager off.
    if (!w.st.blnLookingUp || index == IncomingLink) {
        s.sendData(QStringLiteral("l") + own);
        return;
    }
    w.setStatus(QStringLiteral("Sending Usernames"));
    s.sendData(QStringLiteral("P") + own + QLatin1Char(' ') + m_pageTo);
}

void PagerLink::onData(int index)
{
    const QString s = element(index).getData();
    if (index == IncomingLink && w.st.blnReceiving) {
        incomingMessage(index, s);
        return;
    }
    if (index == LookupLink && w.st.blnLookingUp) {
        lookupReply(index, s);
        return;
    }
    // Nothing is awaited on this link: the data is dropped, the link and the
    // list stay as they are.
}

void PagerLink::incomingMessage(int index, const QString& s)
{
    const quint64 use = m_incomingUse;
    const bool notice = s.startsWith(QLatin1Char('^'));
    // Judged before anything lets events run: the link may be taken over
    // meanwhile.
    const qsizetype space = s.indexOf(QLatin1Char(' '));
    const SocketControl& link = element(index);
    const QString mark =
        notice ? noticeMark(link) : senderMark(space < 0 ? QString() : s.left(space), link);
    notifyDesktop(s, mark);
    if (notice) {
        w.setStatus(pagetext::shown(QStringView(s).mid(1)) + mark);
        // A notice that comes in while another handler lets events run is
        // shown without its sound, so notices cannot nest prompts.
        if (m_pumpDepth == 0) {
            ++m_pumpDepth;
            w.playPrompt(QStringLiteral("c:\\kestra\\Newmail.wav"));
            --m_pumpDepth;
        }
        w.st.blnBlink = true;
    } else {
        showPage(s, mark);
    }
    // While events ran the link may have been taken by a newer connection
    // (or by Turn Pager Off): that one is not ours to close.
    if (use != m_incomingUse) return;
    w.st.blnReceiving = false;
    onClose(index);
}

// Before anything lets events run, so the notice goes out once, as it came.
void PagerLink::notifyDesktop(const QString& s, const QString& mark)
{
    if (s.startsWith(QLatin1Char('^'))) {
        w.notifyDesktop(QStringLiteral("Kestra Pager"),
                        pagetext::shown(QStringView(s).mid(1)) + mark);
        return;
    }
    const qsizetype space = s.indexOf(QLatin1Char(' '));
    const QString sender = pagetext::shown(QStringView(s).left(space < 0 ? 0 : space));
    w.notifyDesktop(
        (sender.isEmpty() ? QStringLiteral("Page") : QStringLiteral("Page from ") + sender) + mark,
        pagetext::shown(QStringView(s).mid(space + 1)));
}

QString PagerLink::senderMark(const QString& sender, const SocketControl& link)
{
    if (!w.ctx.server.tls) return QString();
    if (!link.isPrivate() || link.peerFingerprint().isEmpty()) return PlainMark;
    // A page without a space claims no sender and offers none for a reply.
    if (sender.isEmpty()) return QString();
    // Checked before the pin: a look-alike is neither pinned nor offered.
    if (!pagetext::isPlainAddress(sender)) return NotAnAddressMark;
    if (w.ctx.privateLinks.seeSender(sender, link.peerFingerprint()) == PinFile::Seen::Changed)
        return ChangedKeyMark;
    return QString();
}

QString PagerLink::noticeMark(const SocketControl& link) const
{
    if (!w.ctx.server.tls) return QString();
    // Notices are the server's: any other key, however private its link,
    // vouches for nothing.
    const ServerSettings& server = w.ctx.server;
    if (link.isPrivate() &&
        w.ctx.privateLinks.isServerKey(server.address, server.port, link.peerFingerprint()))
        return QString();
    return PlainMark;
}

void PagerLink::showPage(const QString& s, const QString& mark)
{
    const qsizetype space = s.indexOf(QLatin1Char(' '));
    QApplication::beep();
    w.st.blnBlink = false;
    letPendingRun();

    // The sender is what stands before the first space; the message is all
    // after it. Without a space the whole page is the message.
    const qsizetype p = space + 1;
    QListWidget* list = w.txtIncoming;
    if (list->count() >= 2 * MaxListedPages) {
        delete list->takeItem(0);
        delete list->takeItem(0);
        w.st.intListLines -= 2;
    }
    list->addItem(QStringLiteral("Message From: ") + pagetext::shown(QStringView(s).left(p)) +
                  mark);
    list->addItem(pagetext::shown(QStringView(s).mid(p)));
    list->setCurrentRow(w.st.intListLines + 1);
    w.st.intListLines += 2;
    ++w.st.bytPagesReceived;
    w.Frame3->setTitle(QStringLiteral("Incoming Messages [") +
                       QString::number(w.st.bytPagesReceived) + QLatin1Char(']'));
    // Only a sender that can be an address is offered for the reply; a page
    // without one, or one whose sender is in doubt, leaves the box as it was.
    if (space >= 0 && space <= MaxAddressLength && mark.isEmpty())
        w.txtPageEmail->setText(pagetext::shown(QStringView(s).left(space)));
}

void PagerLink::lookupReply(int index, const QString& s)
{
    w.st.blnLookingUp = false;
    if (!s.startsWith(QLatin1Char('P'))) {
        // A refusal: shown as it came.
        w.setStatus(s);
        onClose(index);
        return;
    }
    w.st.blnBlink = false;
    w.setStatus(QStringLiteral("Retrieving Destination IP"));
    SocketControl& link = element(index);
    link.close();
    w.st.blnDelivering = true;
    link.setLocalPort(0);
    // The server gives the paged user's address as dotted IPv4; anything
    // else (a name too: it is not looked up on a peer's word) is not an
    // address to connect to, a failed link like any other.
    const QString host = s.mid(1);
    if (!serveraddress::isDottedIPv4(host) || !link.connectTo(host, w.ctx.server.pagerPort)) {
        onError(index);
        return;
    }
    w.setStatus(QStringLiteral("Connecting to paged user..."));
    letPendingRun();
}

void PagerLink::onClose(int index)
{
    enableLeaving();
    w.cmdPage->setEnabled(true);
    SocketControl& s = element(index);
    if (s.state() != SocketControl::Closed) s.close();
    if (index == IncomingLink) {
        // A sender that hung up before its message leaves nothing awaited.
        w.st.blnReceiving = false;
        // Handing over and ending follow only the pager-off link.
        if (!w.st.blnPagerOn) finishLeaving();
        return;
    }
    // Only the paged user's pager closing the lookup link counts as delivery.
    if (index == LookupLink && w.st.blnDelivering) {
        w.st.blnDelivering = false;
        // What the user typed while the page was on its way is the next
        // message, not this one.
        if (w.txtOutgoing->text() == m_pageText) w.txtOutgoing->clear();
        w.setStatus(QStringLiteral("Message was delivered"));
        w.txtOutgoing->setFocus();
    }
}

void PagerLink::onError(int index, int number, const QString& description)
{
    // A pager holds no link limit: one that closes the page's handshake
    // unanswered does not speak TLS.
    if (index == LookupLink && w.st.blnDelivering && number == socketerrors::ClosedInHandshake) {
        onError(index, socketerrors::NotPrivate,
                socketerrors::make(socketerrors::NotPrivate).description);
        return;
    }
    if (index == IncomingLink) {
        w.st.blnReceiving = false;
        // The pager-off notice could not go: the pager is left all the same.
        if (!w.st.blnPagerOn) {
            finishLeaving();
            return;
        }
    } else {
        w.st.blnLookingUp = false;
        w.st.blnDelivering = false;
    }
    enableLeaving();
    w.setStatus(socketerrors::isPrivateLinkFailure(number) ? description : UnableToConnect);
    SocketControl& s = element(index);
    if (s.state() != SocketControl::Closed) s.close();
}
