#pragma once
// A real SMTP server on loopback for the tests: tests/support/smtp_sink.py
// (Debian's aiosmtpd) in a process of its own, which writes every message
// it accepts to a folder. It can be stopped and started again on the same
// port (a relay that was down), and told to stall after taking a message's
// data (a relay that hangs).

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SmtpSink {
public:
    SmtpSink();
    ~SmtpSink() { stop(); }

    // On the given port, or a free one (0); false when it did not come up.
    // extra: the script's options for TLS and a login (see smtp_sink.py).
    bool start(quint16 port = 0, const QStringList& extra = {});
    void stop();
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(m_port); }

    void setStalling(bool stalling);
    // How many messages it has stalled on so far.
    int stalls() const;

    // Every message taken, oldest first, each as the relay got it with
    // X-Envelope-From and X-Envelope-To lines in front.
    QList<QByteArray> messages() const;
    // Waits (running events) until at least count messages are in.
    bool waitForMessages(int count, int timeoutMs = 10000) const;

    // A port on which nothing listens now.
    static quint16 freePort();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};
