#pragma once
// A relay on loopback between a client and a real server, so a test can
// slow the link down and cut it at a chosen moment, as a dropped line
// would: both sides see their connection end at once.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

class LinkRelay : public QObject {
public:
    explicit LinkRelay(quint16 targetPort);
    ~LinkRelay() override;

    quint16 port() const { return m_listener.serverPort(); }
    // Bytes passed on per 5 ms in each direction; 0 passes all at once.
    void setRate(int bytesPer5Ms) { m_rate = bytesPer5Ms; }
    // Drops every relayed connection (both ends reset).
    void cut();
    // Cuts once the client has sent `marker` (a statement, say): at once,
    // the marker never passed; or with passFirst after passing it and what
    // follows for a moment, holding back what the server answers, as a
    // line that dies right after a request went out.
    void cutOnUpstream(const QByteArray& marker, bool passFirst)
    {
        m_cutMarker = marker;
        m_passMarker = passFirst;
    }
    // Bytes passed from client to server, and back, over all connections.
    qint64 upstream() const { return m_upstream; }
    qint64 downstream() const { return m_downstream; }
    // Every byte passed, both ways, as an eavesdropper on the line sees it.
    const QByteArray& seen() const { return m_seen; }

private:
    struct Pair {
        QTcpSocket* client;
        QTcpSocket* server;
        QByteArray toServer;
        QByteArray toClient;
    };
    void pump();

    quint16 m_target;
    QTcpServer m_listener;
    QTimer m_pump;
    QList<std::shared_ptr<Pair>> m_pairs;
    void cutIfMarked(Pair* p);

    int m_rate = 0;
    QByteArray m_cutMarker;
    bool m_passMarker = false;
    bool m_holdDownstream = false;
    qint64 m_upstream = 0;
    qint64 m_downstream = 0;
    QByteArray m_seen;
};
