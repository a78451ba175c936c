#include "ServerSettings.h"

#include "core/ServerAddressRules.h"

#include <QSettings>

namespace {
// Empty for a key that is missing or left empty ("bindAddress="): the
// default then applies.
QString text(const QSettings& ini, const QString& key)
{
    return serveraddress::iniText(ini, key);
}

// A value the client cannot use is kept as the reason not to connect, so the
// link status names it instead of the client quietly using another server.
void reportUnusable(ServerSettings& s, const QString& key, const QString& value, const QString& why)
{
    if (!s.problem.isEmpty()) return;
    s.problem = QStringLiteral("server.ini: %1 \"%2\" %3").arg(key, value, why);
    s.problemBrief = QStringLiteral("server.ini: %1 unusable").arg(key);
}

void readPort(ServerSettings& s, const QSettings& ini, const QString& key, quint16& port)
{
    const QString value = text(ini, key);
    if (value.isEmpty()) return;
    if (const auto p = serveraddress::port(value))
        port = *p;
    else
        reportUnusable(s, key, value, QStringLiteral("is not a port (1-65535)"));
}
} // namespace

ServerSettings ServerSettings::load(const QString& iniPath)
{
    ServerSettings s;
    const QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        s.problem = QStringLiteral("server.ini cannot be read");
        return s;
    }
    if (const QString address = text(ini, QStringLiteral("address")); !address.isEmpty()) {
        const QString why = serveraddress::addressProblem(address);
        if (why.isEmpty())
            s.address = address;
        else
            reportUnusable(s, QStringLiteral("address"), address, QStringLiteral("is ") + why);
    }
    readPort(s, ini, QStringLiteral("port"), s.port);
    readPort(s, ini, QStringLiteral("pagerPort"), s.pagerPort);
    if (const QString value = text(ini, QStringLiteral("bindAddress")); !value.isEmpty()) {
        QHostAddress bind;
        if (serveraddress::isDottedIPv4(value) && bind.setAddress(value))
            s.bindAddress = bind;
        else
            reportUnusable(s, QStringLiteral("bindAddress"), value,
                           QStringLiteral("is not an IPv4 address"));
    }
    // Private links: "on" or "off" as the setup window writes them (or
    // another usual spelling of either). Any other value stops the connect,
    // so a mistyped setting never leaves the links plain unnoticed.
    if (const QString value = text(ini, QStringLiteral("tls")); !value.isEmpty()) {
        if (const std::optional<bool> on = serveraddress::privateLinks(value))
            s.tls = *on;
        else
            reportUnusable(s, QStringLiteral("tls"), value, QStringLiteral("is not on or off"));
    }
    return s;
}
