/*
 * Runs the SMTP script as a child process and shares a temporary folder with it. The script
 * reports its port in one line on stdout; after that everything passes through files, messages and
 * stall marks coming back and the stall flag going in. The folder lives as long as this object, so
 * messages remain across a stop and a new start.
 */
#include "SmtpSink.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>

SmtpSink::SmtpSink()
{
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    // The script's errors go to the test's own stderr, which leaves stdout to the port line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

bool SmtpSink::start(quint16 port, const QStringList& extra)
{
    stop();
    m_process.setArguments(QStringList{QStringLiteral(KESTRA_SMTP_SINK_SCRIPT),
                                       QStringLiteral("--dir"), m_dir.path(),
                                       QStringLiteral("--port"), QString::number(port)} +
                           extra);
    m_process.start();
    if (!m_process.waitForStarted(5000)) return false;
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // The line may come in parts, so reading goes on until it is whole, the script ends or 10
    // seconds pass.
    while (!line.contains('\n') && !deadline.hasExpired() &&
           m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        line += m_process.readAll();
    }
    if (!line.startsWith("listening ")) return false;
    // "listening " is 10 characters long, so "listening 2525" gives 2525; text that is no number
    // gives 0 and a failed start.
    m_port = quint16(line.mid(10).trimmed().toUInt());
    return m_port != 0;
}

void SmtpSink::stop()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void SmtpSink::setStalling(bool stalling)
{
    // The flag is the mere presence of this file; its content stays empty.
    QFile flag(m_dir.filePath(QStringLiteral("STALL")));
    if (stalling)
        flag.open(QIODevice::WriteOnly);
    else
        flag.remove();
}

int SmtpSink::stalls() const
{
    return int(QDir(m_dir.path()).entryList({QStringLiteral("stalled-*")}, QDir::Files).size());
}

QList<QByteArray> SmtpSink::messages() const
{
    QList<QByteArray> out;
    const QDir dir(m_dir.path());
    // Sorted by file name, which sets the order of the result.
    for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) out.append(file.readAll());
    }
    return out;
}

bool SmtpSink::waitForMessages(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Each round reads the folder afresh, and messages from before the call count too.
    while (messages().size() < count) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

quint16 SmtpSink::freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
