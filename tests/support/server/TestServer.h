#pragma once
// An in-process server on 127.0.0.1 with a free port and its own data folder
// (or, for the PostgreSQL engine, a database of its own), with settings tuned
// so tests need not wait long. restart() keeps the store. store() is the
// test's own connection to the tables of the store the server uses (SQLite
// file or database), for looking at what the server keeps and preparing it.

#include "MailServer.h"
#include "StoreTables.h"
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
        m_store.reset();
    }
    // Starts (again) with config(), which a test may change first.
    bool start();
    void stop() { m_server.reset(); }
    bool restart();

    ServerConfig& config() { return m_config; }
    const ServerConfig& config() const { return m_config; }
    MailServer& server() { return *m_server; }
    StoreTables& store();
    // Why start() failed, when it was the test database.
    QString databaseError() const { return m_database ? m_database->error() : QString(); }
    quint16 port() const { return m_server->port(); }
    QString dataDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    ServerConfig m_config;
    std::unique_ptr<MailServer> m_server;
    std::unique_ptr<StoreTables> m_store;
    std::unique_ptr<TestDatabase> m_database;
};
