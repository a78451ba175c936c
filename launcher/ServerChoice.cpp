#include "ServerChoice.h"

#include "core/ServerAddressRules.h"
#include "core/ServerIniFile.h"

#include <QSettings>

namespace {
const QString AddressKey = QStringLiteral("address");
const QString PortKey = QStringLiteral("port");
const QString TlsKey = QStringLiteral("tls");
} // namespace

ServerChoice ServerChoice::read(const QString& iniPath)
{
    const QSettings ini(iniPath, QSettings::IniFormat);
    ServerChoice c;
    // Each value as the client reads it ("a,b" too, which QSettings splits);
    // a key left empty stands for the default.
    const auto valueOr = [&ini](const QString& key, const QString& fallback) {
        const QString value = serveraddress::iniText(ini, key);
        return value.isEmpty() ? fallback : value;
    };
    c.address = valueOr(AddressKey, serveraddress::DefaultAddress);
    c.port = valueOr(PortKey, QString::number(serveraddress::DefaultPort));
    const QString tls = serveraddress::iniText(ini, TlsKey);
    if (const std::optional<bool> on = serveraddress::privateLinks(tls))
        c.privateLink = *on;
    else if (!tls.isEmpty())
        c.unsettledTls = tls;
    return c;
}

QString ServerChoice::problem() const
{
    const QString why = serveraddress::addressProblem(address.trimmed());
    if (!why.isEmpty()) return QStringLiteral("Server: ") + why + QLatin1Char('.');
    if (!serveraddress::port(port.trimmed()))
        return QStringLiteral("Port: a number from 1 to 65535.");
    if (!unsettledTls.isEmpty())
        return QStringLiteral("Private link: tls \"%1\" is not on or off; tick or untick it.")
            .arg(unsettledTls);
    return QString();
}

bool ServerChoice::write(const QString& iniPath) const
{
    // Only a checked choice goes into the file: a line break in a value
    // would add lines of its own.
    if (!problem().isEmpty()) return false;
    ServerIniFile file;
    if (!file.read(iniPath)) return false;
    file.setValue(AddressKey, address.trimmed());
    file.setValue(PortKey, port.trimmed());
    file.setValue(TlsKey, privateLink ? QStringLiteral("on") : QStringLiteral("off"));
    return file.write(iniPath);
}
