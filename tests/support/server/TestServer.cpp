/*
 * Runs a mail server inside the test process. The constructor only prepares the configuration;
 * start() builds a server from it, and store() opens separate tables from the same configuration
 * on first use and keeps them for later calls.
 */
#include "TestServer.h"

#include "StoreFactory.h"

TestServer::TestServer(Engine engine)
{
    m_config.port = 0;
    m_config.dataDir = m_dir.path();
    m_config.gatherMs = 60;
    if (engine == Engine::Postgres) {
        m_database = std::make_unique<TestDatabase>();
        m_config.databaseUrl = m_database->url();
    }
}

TestServer::Engine TestServer::engineNamed(const QString& name)
{
    return name == QLatin1String("postgresql") ? Engine::Postgres : Engine::Sqlite;
}

bool TestServer::start()
{
    if (m_database && !m_database->isValid()) return false;
    m_server = std::make_unique<MailServer>(m_config);
    return m_server->start();
}

bool TestServer::restart()
{
    // Without this, start() would construct the new server while the old one still exists, as the
    // old is released only on assignment.
    stop();
    return start();
}

StoreTables& TestServer::store()
{
    if (!m_store) {
        QString error;
        m_store = StoreFactory::openTables(m_config, error);
        if (!m_store) qFatal("cannot open the test server's store: %s", qPrintable(error));
    }
    return *m_store;
}
