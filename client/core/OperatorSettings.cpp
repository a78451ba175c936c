/*
 * Overlays the values found in the INI file on a default-constructed struct, so a missing file
 * yields plain defaults.
 */
#include "OperatorSettings.h"

#include <QSettings>

OperatorSettings OperatorSettings::load(const QString& iniPath)
{
    OperatorSettings s;
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("operator"));
    const auto read = [&ini](const QString& key, QString& value) {
        const QVariant v = ini.value(key);
        // A key that is present but empty is still valid and replaces the default with empty text.
        if (!v.isValid()) return;
        // An unquoted value with commas ("Springfield, ST") reads as a list.
        value = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QStringLiteral(", "))
                                                     : v.toString();
    };
    read(QStringLiteral("name"), s.name);
    // Keys count from 1, the list from 0: postalLine1 fills postalAddress[0].
    for (int i = 0; i < s.postalAddress.size(); ++i)
        read(QStringLiteral("postalLine%1").arg(i + 1), s.postalAddress[i]);
    read(QStringLiteral("fee"), s.fee);
    read(QStringLiteral("webAddress"), s.webAddress);
    return s;
}
