#pragma once
// A scriptable server on loopback for wire-level tests: it records what each
// connection sends, answers with exact bytes when told, and closes or
// refuses on demand.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

class FakeServer : public QObject {
    Q_OBJECT
public:
    explicit FakeServer(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);

    quint16 port() const { return m_server.serverPort(); }
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    QTcpSocket* connection(int i = 0) const;
    // Every byte the connection has sent so far.
    QByteArray received(int i = 0) const;

    // Waits (running events) until a condition holds; false on time-out.
    bool waitForConnections(int count, int ms = 5000);
    bool waitForBytes(int count, int connection = 0, int ms = 5000);
    bool waitForDisconnect(int connection = 0, int ms = 5000);

    // One write, flushed, so it travels as one segment on loopback.
    void send(const QByteArray& bytes, int connection = 0);
    void closeConnection(int connection = 0);
    void stopListening() { m_server.close(); }
    // Listens on a socket that already listens (FullBacklogListener::release),
    // in place of its own.
    bool listenOn(qintptr listeningSocket);

    // Called with each arrival (connection index, the bytes of that arrival).
    std::function<void(int, const QByteArray&)> onData;
    // Called with each new connection.
    std::function<void(int)> onConnection;

private:
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_connections;
    QList<QByteArray> m_received;
};

// A loopback port on which connects neither complete nor fail: the listener's
// queue is full and the kernel drops further handshakes, so a client's
// connect attempt times out.
class FullBacklogListener {
public:
    FullBacklogListener();
    ~FullBacklogListener();
    quint16 port() const { return m_port; }
    bool ok() const { return m_ok; }
    // Empties the queue and hands the listening socket over (to
    // FakeServer::listenOn): a connect held meanwhile completes at its next
    // retry of the handshake, about a second later.
    qintptr release();

private:
    int m_listenFd = -1;
    QList<int> m_fillers;
    quint16 m_port = 0;
    bool m_ok = false;
};

// A loopback port that nothing listens on: connects are refused.
quint16 closedLoopbackPort();
