#include "ClientLine.h"

#include "core/FrmClient.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "protocol/Dispatcher.h"

#include <QTimer>

const QString ClientLine::Address = QStringLiteral("alice@example.org");

ClientLine::ClientLine()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    // Thousands of inputs run here; a prompt sound per input would stall them.
    m_client = std::make_unique<ClientFixture>(m_server.serverPort(), Address, false);
    m_client->ctx().server.bindAddress = QHostAddress::LocalHost;
}

ClientLine& ClientLine::opened()
{
    // Never deleted: libFuzzer ends the process with exit().
    static auto* line = new ClientLine;
    if (!line->open()) __builtin_trap();
    return *line;
}

FrmClient& ClientLine::w()
{
    return m_client->w();
}

bool ClientLine::open()
{
    if (!m_started) {
        m_started = true;
        m_client->start();
        // Time does not pass in a fuzz run: the tick and the poll stay still.
        w().Timer1->stop();
        w().Timer2->stop();
    } else {
        w().link().connectAttempt(ServerLink::Attempt::Reconnect);
    }
    if (!fuzz::pumpUntil([this] { return m_server.hasPendingConnections(); })) return false;
    m_link = m_server.nextPendingConnection();
    const qsizetype request = 1 + Address.size();
    if (!fuzz::pumpUntil([this, request] { return m_link->bytesAvailable() >= request; }))
        return false;
    m_link->readAll();
    return true;
}

void ClientLine::deliver(const QByteArray& bytes)
{
    if (!m_link) return;
    m_link->write(bytes);
    m_link->flush();
    fuzz::pump();
    m_link->readAll();
}

void ClientLine::quiet()
{
    w().dispatcher().loginQuietElapsed();
    fuzz::pump();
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

void ClientLine::drop()
{
    if (m_link) {
        m_link->abort();
        delete m_link;
        m_link = nullptr;
    }
    fuzz::pumpUntil([this] { return w().link().socket().state() == SocketControl::Closed; });
    fuzz::pump();
}
