/*
 * Points the proxy environment variables of this process at a loopback listener, so that a
 * connection arriving there shows that a socket followed them. The constructor saves each variable
 * before changing it and the destructor puts the values back. Arrivals are counted in m_seen,
 * which reached() and takesDefaultSockets() share.
 */
#include "EnvironmentProxy.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>

namespace {
const char* const Variables[] = {"http_proxy",  "https_proxy", "all_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY",   "no_proxy",  "NO_PROXY"};
} // namespace

EnvironmentProxy::EnvironmentProxy()
{
    m_listener.listen(QHostAddress::LocalHost, 0);
    const QByteArray at = "127.0.0.1:" + QByteArray::number(m_listener.serverPort());
    for (const char* name : Variables) {
        // An unset variable is kept apart from one set to an empty value, so each is restored as
        // it was.
        m_saved.append({name, qEnvironmentVariableIsSet(name)
                                  ? std::optional<QByteArray>(qgetenv(name))
                                  : std::nullopt});
        const QByteArray key(name);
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

// The count is cumulative: a connection counted earlier makes this return true on the first pass.
// Even with ms at 0, events are processed once.
bool EnvironmentProxy::reached(int ms)
{
    const QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents();
        while (QTcpSocket* s = m_listener.nextPendingConnection()) {
            ++m_seen;
            s->deleteLater();
        }
        if (m_seen > 0) return true;
        QThread::msleep(5);
    } while (!deadline.hasExpired());
    return false;
}

bool EnvironmentProxy::takesDefaultSockets(const QString& host)
{
    QTcpSocket plain;
    const int before = m_seen;
    plain.connectToHost(host, 9);
    const QDeadlineTimer deadline(3000);
    while (m_seen == before && !deadline.hasExpired())
        reached(50);
    plain.abort();
    const bool taken = m_seen > before;
    // Takes the check's own connection back out of the count.
    m_seen = before;
    return taken;
}
