/*
 * Builds a fresh MailServer from the current configuration at each start, and opens the test's own
 * store connection on first use.
 */
#include "TestServer.h"

TestServer::TestServer()
{
    m_config.port = 0;
    m_config.dataDir = m_dir.path();
    m_config.gatherMs = 60;
}

bool TestServer::start()
{
    m_server = std::make_unique<MailServer>(m_config);
    return m_server->start();
}

bool TestServer::restart()
{
    stop();
    return start();
}

MailStore& TestServer::store()
{
    if (!m_store) {
        m_store = std::make_unique<MailStore>();
        m_store->open(m_dir.path());
    }
    return *m_store;
}
