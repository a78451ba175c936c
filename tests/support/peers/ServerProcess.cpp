/*
 * Runs the server program as a child process and follows it through its stderr. start() picks a
 * port, launches the program and reads the log until it reports that it listens, trying again when
 * the port was lost meanwhile. The log is kept across restarts, as is the data folder, and
 * runCommand() starts a separate short-lived process on the same store.
 */
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <sys/resource.h>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    // The probe closes on return, so the port is free but not reserved; 0 means that none was
    // found.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

ServerProcess::ServerProcess()
{
    // Drained as it comes, so a talkative server never blocks on a full pipe.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_stderr += m_process.readAllStandardError(); });
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::setOpenFileLimit(int soft, int hard)
{
    // In the child, between fork and exec: the test's own limit stays.
    m_process.setChildProcessModifier([soft, hard] {
        const rlimit limit{rlim_t(soft), rlim_t(hard)};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
}

QString ServerProcess::programPath()
{
    return qEnvironmentVariable("KESTRA_BIN_DIR") + QStringLiteral("/kestra-server");
}

bool ServerProcess::start(int timeoutMs)
{
    // A QProcess runs one program at a time, so an earlier one must have ended.
    stop();
    // A port found free may be taken by someone else before the program
    // binds it; then the program ends at once and another port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QStringList args{"--listen",     QStringLiteral("127.0.0.1:%1").arg(m_port),
                         "--data",       dataDir(),
                         "--pager-port", QString::number(m_pagerPort)};
        if (!m_database.isEmpty()) args << "--database" << m_database;
        m_process.start(programPath(), args + m_extra);
        if (!m_process.waitForStarted(timeoutMs)) {
            m_error =
                QStringLiteral("cannot start %1: %2").arg(programPath(), m_process.errorString());
            return false;
        }
        // Marks where this attempt's output begins, so a "listening on" from an earlier run does
        // not count.
        const qsizetype from = m_stderr.size();
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            // Short waits let the loop notice an early exit. The stderr handler may take the bytes
            // first, but each read empties the channel, so nothing is stored twice.
            m_process.waitForReadyRead(50);
            m_stderr += m_process.readAllStandardError();
            if (m_stderr.indexOf("listening on", from) >= 0) return true;
        }
        // Picks up the last words of a program that has ended, which decide below whether to try
        // again.
        m_stderr += m_process.readAllStandardError();
        if (m_process.state() == QProcess::Running) {
            m_error = QStringLiteral("kestra-server did not listen within %1 ms").arg(timeoutMs);
            stop();
            return false;
        }
        m_error = QStringLiteral("kestra-server ended: %1")
                      .arg(QString::fromLocal8Bit(m_stderr.mid(from)));
        // A lost port is worth another try; any other reason would end the next attempt the same
        // way.
        if (m_stderr.indexOf("cannot listen", from) < 0) break;
    }
    return false;
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    // The program gets 5 seconds to end in order before it is killed.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_stderr += m_process.readAllStandardError();
}

void ServerProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(5000);
    m_stderr += m_process.readAllStandardError();
}

bool ServerProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QString ServerProcess::stderrText()
{
    if (m_process.state() == QProcess::Running) m_stderr += m_process.readAllStandardError();
    return QString::fromLocal8Bit(m_stderr);
}

int ServerProcess::runCommand(const QStringList& arguments, QString* output) const
{
    QProcess p;
    // The same store options as in start(), so the command works on the data the server uses.
    QStringList store{"--data", dataDir()};
    if (!m_database.isEmpty()) store << "--database" << m_database;
    p.start(programPath(), arguments + store);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (output) *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    // A crash gives -1, like a time-out, so it cannot pass for an exit code.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
