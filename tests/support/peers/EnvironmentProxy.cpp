/*
 * Shows whether sockets obey the proxy environment variables by aiming those at a local listener
 * and counting who connects. The variables stay changed for the lifetime of the object, and the
 * destructor restores them. Sockets affected must therefore be opened while it exists.
 */
#include "EnvironmentProxy.h"

#include <QTcpSocket>
#include <QTest>

namespace {
const char* const Variables[] = {"http_proxy",  "https_proxy", "all_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY",   "no_proxy",  "NO_PROXY"};
} // namespace

EnvironmentProxy::EnvironmentProxy()
{
    // Port 0 lets the system pick a free port, which is known only after listen().
    m_listener.listen(QHostAddress::LocalHost, 0);
    const QByteArray at = "127.0.0.1:" + QByteArray::number(m_listener.serverPort());
    for (const char* name : Variables) {
        m_saved.append({name, qEnvironmentVariableIsSet(name)
                                  ? std::optional<QByteArray>(qgetenv(name))
                                  : std::nullopt});
        const QByteArray key(name);
        // An exclusion list could let hosts go round the proxy, so it is removed, not redirected.
        if (key.toLower() == "no_proxy")
            qunsetenv(name);
        else
            qputenv(name, (key.toLower() == "all_proxy" ? "socks5://" : "http://") + at);
    }
}

EnvironmentProxy::~EnvironmentProxy()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

bool EnvironmentProxy::reached(int ms)
{
    return QTest::qWaitFor(
        [this] {
            while (QTcpSocket* s = m_listener.nextPendingConnection()) {
                ++m_seen;
                s->deleteLater();
            }
            return m_seen > 0;
        },
        ms);
}

// Belongs before the links under test: reached() is satisfied by a connection counted earlier, and
// the count is back at 0 afterwards.
bool EnvironmentProxy::takesDefaultSockets(const QString& host)
{
    QTcpSocket plain;
    plain.connectToHost(host, 9);
    const bool taken = reached(3000);
    plain.abort();
    m_seen = 0; // the check's own connection is not one of the links under test
    return taken;
}
