#pragma once
// The service operator named in the side windows and the address book's
// reminder: read from the [operator] group of server.ini in the program
// folder (QSettings INI), with the service's own values as defaults.

#include <QString>

struct OperatorSettings {
    QString name = QStringLiteral("Kestra Voice Services");
    QString postalAddress =
        QStringLiteral("Kestra Voice Services\r\nPO Box 3300\r\nSpringfield, ST 00000");
    QString fee = QStringLiteral("$10.00");
    QString webAddress = QStringLiteral("www.kestra.example");

    static OperatorSettings load(const QString& iniPath);
};
