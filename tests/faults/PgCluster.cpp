/*
 * Drives a Patroni cluster from outside: shell scripts bring it up and down, and the text the
 * first one prints tells start() the directory, URL and ports. Everything later rests on those.
 * State is asked of each node's REST API, while faults are signals to process ids found in pid
 * files and in /proc, so this works only on Linux and on the machine the nodes run on. After a
 * fault, primary() and waitHealthy() show how far the cluster has recovered.
 */
#include "PgCluster.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <unistd.h>

namespace {

QString script(const char* name)
{
    return QStringLiteral(KESTRA_SOURCE_DIR "/scripts/") + QLatin1String(name);
}

// The process id on the file's first line, or 0 when the file is missing or the line is no number.
// Callers must check for 0 before signalling, as kill(0) would hit the test's own process group.
qint64 pidIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return file.readLine().trimmed().toLongLong();
}

// A GET to a node's Patroni REST API: the whole answer, or empty.
QByteArray askPatroni(quint16 restPort, const char* path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), restPort);
    if (!socket.waitForConnected(1000)) return {};
    socket.write(QByteArray("GET ") + path + " HTTP/1.0\r\n\r\n");
    QByteArray answer;
    // With HTTP/1.0 the server closes after its answer, which ends the loop; a silent node ends it
    // after a second.
    while (socket.waitForReadyRead(1000))
        answer += socket.readAll();
    return answer;
}

// GET /primary answers 200 on the primary only.
bool answersPrimary(quint16 restPort)
{
    const QByteArray answer = askPatroni(restPort, "/primary");
    return answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200");
}

// The postmaster's children that send WAL to standbys.
QList<qint64> walSenders(qint64 postmaster)
{
    QList<qint64> senders;
    const auto entries = QDir("/proc").entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid) continue;
        QFile stat("/proc/" + entry + "/stat");
        QFile cmdline("/proc/" + entry + "/cmdline");
        // A process may end between the listing and this open; it is then simply skipped.
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid ...: the fields after the command's ')'.
        const QByteArray line = stat.readAll();
        // The command may itself hold blanks or brackets, hence the last ')'. "812 (postgres) S
        // 640 ..." leaves "S 640 ...", so field 1 is the parent, 640.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == postmaster &&
            cmdline.readAll().contains("walsender"))
            senders.append(pid);
    }
    return senders;
}

} // namespace

QString PgCluster::unavailableReason()
{
    for (const char* program : {"etcd", "patroni"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh)").arg(program);
    const QString owner = qEnvironmentVariable("KESTRA_PG_OWNER", QStringLiteral("postgres"));
    // Root can switch to the owner with runuser; anyone else must already be the owner.
    if (geteuid() != 0 && qgetenv("USER") != owner.toUtf8())
        return QStringLiteral("the cluster runs as %1: run as root or as %1").arg(owner);
    return {};
}

PgCluster::~PgCluster()
{
    stop();
}

bool PgCluster::start(bool synchronous, int nodes)
{
    m_synchronous = synchronous;
    QProcess up;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRA_PGC_SYNC", synchronous ? "on" : "off");
    env.insert("KESTRA_PGC_NODES", QString::number(nodes));
    up.setProcessEnvironment(env);
    // Ports are picked free and taken a moment later: on a busy machine
    // someone may take one meanwhile, so a second attempt picks others.
    for (int attempt = 0; attempt < 2; ++attempt) {
        up.start("bash", {script("pg-cluster-up.sh")});
        // Up to three minutes for each attempt. When the second fails too, m_error keeps what the
        // script wrote to stderr and m_dir stays as it was, so a fresh object has nothing to stop.
        if (up.waitForFinished(180000) && up.exitCode() == 0) break;
        m_error = QString::fromLocal8Bit(up.readAllStandardError());
        if (attempt == 1) return false;
    }
    // export NAME='value' ... lines.
    for (const QByteArray& line : up.readAllStandardOutput().split('\n')) {
        for (const QByteArray& word : line.split(' ')) {
            const qsizetype eq = word.indexOf('=');
            if (eq < 0) continue;
            // Cut at the first '=' only, so that further ones in the URL's parameters survive. The
            // word "export" has none and was skipped above.
            const QByteArray name = word.left(eq);
            const QString value = QString::fromUtf8(word.mid(eq + 1)).remove('\'');
            if (name == "KESTRA_PGC_DIR") m_dir = value;
            if (name == "KESTRA_PGC_URL") m_url = value;
            // Only cleared here: the node list contains blanks, so splitting into words has broken
            // it up. It is read from the whole line below.
            if (name == "KESTRA_PGC_NODES") m_nodes.clear();
        }
        const qsizetype at = line.indexOf("KESTRA_PGC_NODES='");
        if (at < 0) continue;
        // 18 is the length of KESTRA_PGC_NODES=' with its quote, so this takes the text up to the
        // closing quote. A node reads name:pgPort:restPort, as in "n1:5001:8001".
        const QByteArray list = line.mid(at + 18, line.indexOf('\'', at + 18) - at - 18);
        for (const QByteArray& node : list.split(' ')) {
            const QList<QByteArray> parts = node.split(':');
            if (parts.size() == 3)
                m_nodes.append({QString::fromLatin1(parts[0]), quint16(parts[1].toUInt()),
                                quint16(parts[2].toUInt())});
        }
    }
    if (m_dir.isEmpty() || m_url.isEmpty() || m_nodes.isEmpty()) {
        m_error = QStringLiteral("pg-cluster-up.sh printed no cluster");
        return false;
    }
    return true;
}

void PgCluster::stop()
{
    // Nothing was started, or it is stopped already: an explicit stop() followed by the destructor
    // runs the script once.
    if (m_dir.isEmpty()) return;
    QProcess down;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRA_PGC_DIR", m_dir);
    down.setProcessEnvironment(env);
    down.start("bash", {script("pg-cluster-down.sh")});
    down.waitForFinished(120000);
    m_dir.clear();
    m_nodes.clear();
}

QString PgCluster::url(const QString& database) const
{
    QString url = m_url;
    // Works on a copy, so m_url keeps naming the postgres database for the next call.
    return url.replace(QStringLiteral("/postgres?"), QStringLiteral("/%1?").arg(database));
}

int PgCluster::primary() const
{
    // Asks the nodes in turn and takes the first that says yes. During a failover there may be
    // none, so callers must expect -1.
    for (int i = 0; i < m_nodes.size(); ++i)
        if (answersPrimary(m_nodes[i].restPort)) return i;
    return -1;
}

bool PgCluster::kill(int node, bool alsoPatroni)
{
    const Node& n = m_nodes.at(node);
    const qint64 postmaster = pidIn(m_dir + '/' + n.name + "/data/postmaster.pid");
    if (postmaster <= 0) return false;
    // Patroni first: it would otherwise start the postmaster again at once.
    if (alsoPatroni) {
        const qint64 patroni = pidIn(m_dir + '/' + n.name + ".pid");
        // Gives up before touching the postmaster, as a living Patroni would only bring it back.
        if (patroni <= 0 || ::kill(pid_t(patroni), SIGKILL) != 0) return false;
    }
    // WAL senders held stopped cannot notice their postmaster's end.
    for (const qint64 sender : walSenders(postmaster))
        ::kill(pid_t(sender), SIGKILL);
    // The postmaster goes last: the senders are found by their parent's id, and that link is lost
    // once the parent is dead.
    return ::kill(pid_t(postmaster), SIGKILL) == 0;
}

bool PgCluster::holdReplication(int node)
{
    const qint64 postmaster = pidIn(m_dir + '/' + m_nodes.at(node).name + "/data/postmaster.pid");
    const QList<qint64> senders = walSenders(postmaster);
    for (const qint64 sender : senders)
        if (::kill(pid_t(sender), SIGSTOP) != 0) return false;
    // False when there was no sender to stop, as on a node that feeds no standby, so a test cannot
    // believe it holds a replication that never ran.
    return !senders.isEmpty();
}

bool PgCluster::restartPatroni(int node)
{
    const QString base = m_dir + '/' + m_nodes.at(node).name;
    const QString owner = qEnvironmentVariable("KESTRA_PG_OWNER", QStringLiteral("postgres"));
    // As pg-cluster-up.sh starts it: detached, as the cluster's owner.
    const QStringList detached{"sh", "-c",
                               "setsid patroni \"$1.yml\" >>\"$1.log\" 2>&1 </dev/null & "
                               "echo $! >\"$1.pid\"",
                               "sh", base};
    // The shell puts Patroni in the background and exits, so true means launched, not rejoined;
    // waitHealthy() tells that. The new id goes to the .pid file that a later kill() reads.
    QProcess start;
    if (geteuid() == 0)
        start.start("runuser", QStringList{"-u", owner, "--"} + detached);
    else
        start.start(detached.first(), detached.mid(1));
    return start.waitForFinished(10000) && start.exitCode() == 0;
}

bool PgCluster::waitHealthy(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        for (const Node& n : m_nodes) {
            // The body starts 4 bytes past the start of the blank line's "\r\n\r\n". A node that
            // does not answer yields no JSON and so no members.
            const QByteArray answer = askPatroni(n.restPort, "/cluster");
            const QJsonArray members =
                QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                    .object()
                    .value("members")
                    .toArray();
            int leaders = 0, standbys = 0, sync = 0;
            for (const QJsonValue& m : members) {
                const QString role = m["role"].toString();
                const bool running =
                    m["state"].toString() == "running" || m["state"].toString() == "streaming";
                if (!running) continue;
                if (role == "leader") ++leaders;
                if (role == "replica" || role == "sync_standby") ++standbys;
                if (role == "sync_standby") ++sync;
            }
            // With three nodes this asks for one leader and two standbys. A sync_standby counts in
            // both `standbys` and `sync`, so it is not missing from the total.
            if (leaders == 1 && standbys == m_nodes.size() - 1 && (sync > 0 || !m_synchronous))
                return true;
            // The first node that lists members speaks for the whole cluster in this round; the
            // others are asked only when it gives none.
            if (!members.isEmpty()) break;
        }
        QThread::msleep(250);
    }
    return false;
}
