#pragma once
// A replicated PostgreSQL cluster for a fault test, started with
// scripts/pg-cluster-up.sh (etcd and Patroni-managed nodes on loopback)
// and stopped with pg-cluster-down.sh when the object goes.

#include <QString>
#include <QStringList>

class PgCluster {
public:
    struct Node {
        QString name;
        quint16 pgPort = 0;
        quint16 restPort = 0;
    };

    // Why a cluster cannot be started on this machine; empty when it can.
    static QString unavailableReason();

    ~PgCluster();
    // synchronous: replication that never drops to asynchronous, or none.
    bool start(bool synchronous, int nodes = 3);
    void stop();
    QString error() const { return m_error; }

    // The libpq multi-host URL of `database` on whichever node is primary.
    QString url(const QString& database) const;
    const QList<Node>& nodes() const { return m_nodes; }
    // The node whose Patroni says it is the primary; -1 if none does.
    int primary() const;
    // Ends the node's postmaster, and with alsoPatroni its Patroni, with
    // SIGKILL, as a crash of the machine's database would.
    bool kill(int node, bool alsoPatroni);
    // Stops (SIGSTOP) the node's WAL senders, as a slow or broken line to
    // its standbys would: they receive nothing more from it. kill() ends
    // them with the postmaster.
    bool holdReplication(int node);
    // Starts a killed node's Patroni again; it rejoins as a standby.
    bool restartPatroni(int node);
    // A primary, every other node a standby that runs, and (synchronous)
    // one of them the synchronous standby.
    bool waitHealthy(int timeoutMs) const;

private:
    QString m_dir;
    QString m_url;
    QList<Node> m_nodes;
    QString m_error;
    bool m_synchronous = true;
};
