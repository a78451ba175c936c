// The reference server's request parser across whole conversations: a
// client connects over loopback and sends the fuzz input in arrivals, with
// quiet spells that complete address fields; then it hangs up. The server
// runs in this process with a store in a temporary folder (in memory when
// /dev/shm is there) that is made afresh now and then so it stays small.

#include "FuzzSupport.h"
#include "MailServer.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

namespace {
class ServerLine {
public:
    void converse(const std::vector<fuzz::Step>& steps)
    {
        if (!m_server || ++m_runs % 2000 == 0) restart();
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, m_server->port());
        if (!fuzz::pumpUntil([&] { return m_server->connectionCount() == 1; })) __builtin_trap();
        for (const fuzz::Step& step : steps) {
            if (!step.quiet) {
                peer.write(step.bytes);
                peer.flush();
            }
            // Zero-time gather timers fire in these rounds.
            fuzz::pump(step.quiet ? 6 : 3);
            peer.readAll();
        }
        peer.abort();
        if (!fuzz::pumpUntil([&] { return m_server->connectionCount() == 0; })) __builtin_trap();
    }

private:
    void restart()
    {
        m_server.reset();
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                       : QDir::tempPath();
        m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/kestra-fuzz-XXXXXX"));
        ServerConfig config;
        config.port = 0;
        config.dataDir = m_dir->path();
        config.gatherMs = 0;
        config.maxMessageBytes = 16 * 1024;
        config.mailboxLimit = 20;
        config.pagerPort = 9; // nothing listens: notices are refused at once
        m_server = std::make_unique<MailServer>(config);
        if (!m_server->start()) __builtin_trap();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MailServer> m_server;
    int m_runs = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* line = new ServerLine;
    line->converse(fuzz::steps(data, size));
    return 0;
}
