/*
 * Joins each accepted client to a fresh connection to the target port and copies bytes both ways
 * through two pending buffers per pair. Arrivals fill the buffers, and pump() empties them, at
 * once when no rate is set or in portions on a 5 ms timer. The cut marker is looked for as client
 * bytes arrive, before they are pumped.
 */
#include "LinkRelay.h"

LinkRelay::LinkRelay(quint16 targetPort) : m_target(targetPort)
{
    m_listener.listen(QHostAddress::LocalHost, 0);
    connect(&m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = m_listener.nextPendingConnection()) {
            auto pair = std::make_shared<Pair>();
            pair->client = client;
            pair->server = new QTcpSocket(this);
            client->setParent(this);
            auto* p = pair.get();
            connect(client, &QTcpSocket::readyRead, this, [this, p] {
                p->toServer += p->client->readAll();
                cutIfMarked(p);
                // A slowed line moves only on the timer, however often the
                // sender writes.
                if (m_rate == 0) pump();
            });
            connect(p->server, &QTcpSocket::readyRead, this, [this, p] {
                p->toClient += p->server->readAll();
                if (m_rate == 0) pump();
            });
            // An orderly close on one side is passed on once its bytes are.
            connect(client, &QTcpSocket::disconnected, p->server, [p] {
                if (p->toServer.isEmpty()) p->server->disconnectFromHost();
            });
            connect(p->server, &QTcpSocket::disconnected, client, [p] {
                if (p->toClient.isEmpty()) p->client->disconnectFromHost();
            });
            p->server->connectToHost(QHostAddress::LocalHost, m_target);
            m_pairs.append(pair);
        }
    });
    m_pump.setInterval(5);
    connect(&m_pump, &QTimer::timeout, this, &LinkRelay::pump);
    m_pump.start();
}

LinkRelay::~LinkRelay()
{
    // The sockets are children of this object and would outlive m_pairs, which their disconnected
    // handlers read, so they are aborted while the pairs still exist.
    cut();
}

void LinkRelay::pump()
{
    auto pass = [this](QByteArray& pending, QTcpSocket* to, qint64& count) {
        // Bytes that arrive before the far side is connected stay pending, and a later timer tick
        // sends them.
        if (pending.isEmpty() || to->state() != QAbstractSocket::ConnectedState) return;
        // At a rate of 5, 12 pending bytes leave as 5, 5 and 2 on three ticks.
        const qsizetype n =
            m_rate > 0 ? std::min<qsizetype>(m_rate, pending.size()) : pending.size();
        to->write(pending.left(n));
        m_seen += pending.left(n);
        pending.remove(0, n);
        count += n;
    };
    for (const auto& p : std::as_const(m_pairs)) {
        pass(p->toServer, p->server, m_upstream);
        if (!m_holdDownstream) pass(p->toClient, p->client, m_downstream);
    }
}

void LinkRelay::cutIfMarked(Pair* p)
{
    if (m_cutMarker.isEmpty() || !p->toServer.contains(m_cutMarker)) return;
    // Cleared so that one call to cutOnUpstream() causes one cut.
    m_cutMarker.clear();
    if (!m_passMarker) return cut();
    m_holdDownstream = true;
    QTimer::singleShot(300, this, [this] {
        m_holdDownstream = false;
        cut();
    });
}

void LinkRelay::cut()
{
    for (const auto& p : std::as_const(m_pairs)) {
        // Both ends go at once, with whatever was still on its way.
        for (QTcpSocket* s : {p->client, p->server}) {
            s->abort();
            // cut() can run inside this socket's own readyRead handler, so deletion waits for the
            // event loop.
            s->deleteLater();
        }
    }
    // Dropped only now, because abort() can set off the disconnected handlers, which still use the
    // pairs.
    m_pairs.clear();
}
