#pragma once
// A proxy named in the environment, as users set one for their web browser
// and command-line tools (http_proxy, https_proxy, all_proxy and their upper
// case forms): a listener on loopback that notes whoever connects to it.
// The variables are set while the object lives and restored afterwards.

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <optional>
#include <utility>

class EnvironmentProxy {
public:
    EnvironmentProxy();
    ~EnvironmentProxy();
    EnvironmentProxy(const EnvironmentProxy&) = delete;
    EnvironmentProxy& operator=(const EnvironmentProxy&) = delete;

    // Runs events for up to `ms` and says whether anything connected to the
    // proxy meanwhile (or before).
    bool reached(int ms);
    // Whether a plain socket with Qt's default proxy rule goes to this proxy
    // for `host`: the check that the environment is honoured here, so that a
    // test built on it can fail.
    bool takesDefaultSockets(const QString& host);

private:
    QTcpServer m_listener;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
    int m_seen = 0;
};
