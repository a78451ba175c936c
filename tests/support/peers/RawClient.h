#pragma once
// A raw loopback client for protocol tests: sends exact bytes, whole or in
// separate arrivals, and collects what the server answers. Waits run the
// event loop, so an in-process server keeps working meanwhile.

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

class RawClient {
public:
    // bindAddress: the local address this client comes from (the server
    // records it as a paging address); from an IPv6 one it connects to ::1.
    explicit RawClient(quint16 port, const QString& bindAddress = QStringLiteral("127.0.0.1"));
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray& bytes);
    // Each piece is flushed and given time to arrive on its own.
    void sendPieces(const QList<QByteArray>& pieces);

    // Waits for at least minBytes, then for the link to stay quiet a moment;
    // returns what came and forgets it.
    QByteArray answer(int minBytes = 1, int timeoutMs = 5000);
    // Everything received so far, without waiting.
    QByteArray takeReceived();
    // True once the server has closed the link.
    bool waitClosed(int timeoutMs = 5000);

    // Whole conversations; an empty result means the exchange broke off.
    QByteArray login(const QString& address);
    QByteArray sendMessage(const QString& recipient, const QByteArray& body);
    QByteArray retrieve(const QByteArray& line);

private:
    void collect();
    QTcpSocket m_socket;
    QByteArray m_received;
};

// The list lines of a login reply (each with its CR LF), after the lead field.
QList<QByteArray> listLines(const QByteArray& loginReply);
