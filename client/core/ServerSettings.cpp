#include "ServerSettings.h"

#include <QSettings>

namespace {
quint16 portOr(const QSettings& ini, const QString& key, quint16 fallback)
{
    bool ok = false;
    const uint value = ini.value(key).toUInt(&ok);
    return ok && value > 0 && value <= 65535 ? static_cast<quint16>(value) : fallback;
}
} // namespace

ServerSettings ServerSettings::load(const QString& iniPath)
{
    ServerSettings s;
    const QSettings ini(iniPath, QSettings::IniFormat);
    QHostAddress server;
    if (server.setAddress(ini.value(QStringLiteral("address")).toString()) &&
        server.protocol() == QAbstractSocket::IPv4Protocol)
        s.address = server.toString();
    s.port = portOr(ini, QStringLiteral("port"), s.port);
    s.pagerPort = portOr(ini, QStringLiteral("pagerPort"), s.pagerPort);
    QHostAddress bind;
    if (bind.setAddress(ini.value(QStringLiteral("bindAddress")).toString()) &&
        bind.protocol() == QAbstractSocket::IPv4Protocol)
        s.bindAddress = bind;
    // "on" or "off"; the setup window writes these. Other spellings of yes
    // count too, so a hand-edited file does not silently stay plain.
    const QString tls = ini.value(QStringLiteral("tls")).toString().trimmed().toLower();
    s.tls = tls == QLatin1String("on") || tls == QLatin1String("true") ||
            tls == QLatin1String("yes") || tls == QLatin1String("1");
    return s;
}
