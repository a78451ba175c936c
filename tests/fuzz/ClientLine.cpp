#include "ClientLine.h"

#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "protocol/Dispatcher.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QTimer>

const QString ClientLine::Address = QStringLiteral("alice@example.org");

ClientLine::ClientLine()
{
    // Thousands of inputs run here; a prompt sound per input would stall them.
    // The link is not bound to a local address: a bound link takes its port
    // at bind time, and the thousands of closed links a second that refused
    // logins leave behind in TIME_WAIT would use up the ephemeral ports in
    // seconds, after which the next connect fails. Unbound, a connect on
    // loopback may take over a port in TIME_WAIT (net.ipv4.tcp_tw_reuse, 2 by
    // default). The server end is on loopback, so the client's address is
    // 127.0.0.1 either way.
    m_client = std::make_unique<ClientFixture>(m_end.port(), Address, false);
}

ClientLine& ClientLine::opened()
{
    // Never deleted: libFuzzer ends the process with exit().
    static auto* line = [] {
        auto* opening = new ClientLine;
        if (!opening->connect()) __builtin_trap();
        return opening;
    }();
    return *line;
}

FrmClient& ClientLine::w()
{
    return m_client->w();
}

void ClientLine::startOver()
{
    if (!(linkUp() ? relogin() : connect())) __builtin_trap();
    fuzz::deleteRetired();
}

bool ClientLine::linkUp()
{
    return m_end.open() && w().link().socket().state() == SocketControl::Connected;
}

bool ClientLine::connect()
{
    const bool first = !m_started;
    if (first) {
        m_started = true;
        m_client->start();
        // Time does not pass in a fuzz run: the tick and the poll stay still.
        w().Timer1->stop();
        w().Timer2->stop();
        // Nobody looks: drawing the window and laying out its list after
        // each arrival would take most of an input's time. Only the poll,
        // which is stopped, asks whether the window is shown.
        w().hide();
    } else {
        // What the window does when the server closes the link, then Reconnect.
        forgetInput();
        w().link().connectAttempt(ServerLink::Attempt::Reconnect);
    }
    if (!fuzz::pumpUntil([this] { return m_end.accept(); })) return false;
    if (!takeLoginRequest()) return false;
    if (first) m_fresh = w().st;
    return true;
}

bool ClientLine::relogin()
{
    ServerLink& link = w().link();
    forgetInput();
    // Whatever the last input left unread belongs to it, not to this one.
    link.socket().getBytes();
    link.onConnect(w().st.intSock);
    return takeLoginRequest();
}

void ClientLine::forgetInput()
{
    w().link().linkLost();
    w().st = m_fresh;
    w().txtInbox->clear();
}

bool ClientLine::takeLoginRequest()
{
    // Answers to the last input may come first; the request comes last.
    const QByteArray request = QByteArray("L") + Address.toLatin1();
    QByteArray heard;
    return fuzz::pumpUntil([&] {
        heard += m_end.takeWaiting();
        return heard.endsWith(request);
    });
}

void ClientLine::deliver(const QByteArray& bytes)
{
    if (!linkUp()) return;
    // One arrival, handed over as the socket's read would hand it, then its
    // data event. Through the system each arrival cost a write, reads,
    // polls and the wait until the window had read it all: most of an
    // input's time. The window's answers still go out on its socket.
    w().link().socket().takeArrival(bytes);
    QCoreApplication::processEvents();
    m_end.takeWaiting();
}

void ClientLine::quiet()
{
    w().dispatcher().loginQuietElapsed();
    QCoreApplication::processEvents();
}

void ClientLine::play(const std::vector<fuzz::Step>& steps)
{
    for (const fuzz::Step& step : steps) {
        if (step.quiet)
            quiet();
        else
            deliver(step.bytes);
    }
}
