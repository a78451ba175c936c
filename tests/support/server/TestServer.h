#pragma once
// An in-process server on 127.0.0.1 with a free port and its own data folder
// (or, for the PostgreSQL engine, a database of its own), with settings tuned
// so tests need not wait long. restart() keeps the store. store() is a
// connection of the test's own to the SQLite file, probe() to either engine's
// store, for looking at what the server keeps and for preparing it.

#include "MailServer.h"
#include "MailStore.h"
#include "StoreProbe.h"
#include "TestDatabase.h"

#include <QTemporaryDir>
#include <memory>

class TestServer {
public:
    enum class Engine { Sqlite, Postgres };
    explicit TestServer(Engine engine = Engine::Sqlite);
    // An engine by its name in test data: "sqlite" or "postgresql".
    static Engine engineNamed(const QString& name);
    // The server goes before the database it uses.
    ~TestServer()
    {
        stop();
        m_probe.reset();
    }
    // Starts (again) with config(), which a test may change first.
    bool start();
    void stop() { m_server.reset(); }
    bool restart();

    ServerConfig& config() { return m_config; }
    const ServerConfig& config() const { return m_config; }
    MailServer& server() { return *m_server; }
    MailStore& store();
    StoreProbe& probe();
    // Why start() failed, when it was the test database.
    QString databaseError() const { return m_database ? m_database->error() : QString(); }
    quint16 port() const { return m_server->port(); }
    QString dataDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    ServerConfig m_config;
    std::unique_ptr<MailServer> m_server;
    std::unique_ptr<MailStore> m_store;
    std::unique_ptr<TestDatabase> m_database;
    std::unique_ptr<StoreProbe> m_probe;
};
