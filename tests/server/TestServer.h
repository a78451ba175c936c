#pragma once
// An in-process server on 127.0.0.1 with a free port and its own data folder,
// with settings tuned so tests need not wait long. restart() keeps the folder.
// store() is a connection of the test's own to the same store file, for
// looking at what the server keeps and for preparing it.

#include "MailServer.h"
#include "MailStore.h"

#include <QTemporaryDir>
#include <memory>

class TestServer {
public:
    TestServer();
    // Starts (again) with config(), which a test may change first.
    bool start();
    void stop() { m_server.reset(); }
    bool restart();

    ServerConfig& config() { return m_config; }
    MailServer& server() { return *m_server; }
    MailStore& store();
    quint16 port() const { return m_server->port(); }
    QString dataDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    ServerConfig m_config;
    std::unique_ptr<MailServer> m_server;
    std::unique_ptr<MailStore> m_store;
};
