#include "OperatorSettings.h"

#include <QSettings>
#include <QStringList>

namespace
{
// An unquoted INI value with commas reads back as a list ("Springfield, ST"),
// which would otherwise turn into an empty string.
QString text(const QSettings& ini, const QString& key, const QString& fallback)
{
    const QVariant v = ini.value(key);
    if (!v.isValid()) return fallback;
    if (v.userType() == QMetaType::QStringList) return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}
} // namespace

OperatorSettings OperatorSettings::load(const QString& iniPath)
{
    OperatorSettings s;
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("operator"));
    s.name = text(ini, QStringLiteral("name"), s.name);
    s.postalAddress = text(ini, QStringLiteral("postalAddress"), s.postalAddress);
    s.fee = text(ini, QStringLiteral("fee"), s.fee);
    s.webAddress = text(ini, QStringLiteral("webAddress"), s.webAddress);
    return s;
}
