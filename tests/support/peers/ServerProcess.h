#pragma once
// Runs the real kestra-server program for a test: on 127.0.0.1 with a free
// port and a fresh data folder, removed afterwards. The program is found at
// $KESTRA_BIN_DIR/kestra-server (ctest sets KESTRA_BIN_DIR).
//
//   ServerProcess server;
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   ... connect to 127.0.0.1:server.port() ...

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Before start(): the pagers' port for new-mail notices (default 3201),
    // and further options such as "--closed".
    void setPagerPort(quint16 port) { m_pagerPort = port; }
    void setExtraArguments(const QStringList& arguments) { m_extra = arguments; }
    // The store in this PostgreSQL database instead of the data folder, for
    // the server and for runCommand().
    void setDatabase(const QString& url) { m_database = url; }
    // The open-file limit the program starts with (soft and hard), as a
    // system with a small default gives it; it may raise the soft one.
    void setOpenFileLimit(int soft, int hard);

    // Starts the program and returns once it listens (false on failure,
    // see errorString()). A second start() after stop() reuses the data
    // folder, so a test can restart the server over the same store.
    bool start(int timeoutMs = 10000);
    // Terminates the program and waits for its end.
    void stop();
    // Ends the program with SIGKILL, as a crash or power cut would, and
    // waits for its end.
    void kill();
    bool isRunning() const;
    qint64 pid() const { return m_process.processId(); }

    quint16 port() const { return m_port; }
    QString dataDir() const { return m_dataDir.path(); }
    QString errorString() const { return m_error; }
    // Everything the program wrote to stderr so far (its connection log).
    QString stderrText();

    // Runs an operator command such as {"user", "add", "a@b.org"} on this
    // server's store; returns the exit code, stdout in *output.
    int runCommand(const QStringList& arguments, QString* output = nullptr) const;

    static QString programPath();

private:
    QTemporaryDir m_dataDir;
    QProcess m_process;
    QByteArray m_stderr;
    QStringList m_extra;
    QString m_database;
    quint16 m_pagerPort = 3201;
    quint16 m_port = 0;
    QString m_error;
};
