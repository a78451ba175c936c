#pragma once
// The service operator as the windows name it: the address book's update
// reminder and the photo offer. Read from the [operator] group of
// server.ini in the program folder (QSettings INI); a missing key keeps its
// default.

#include <QString>
#include <QStringList>

struct OperatorSettings {
    QString name = QStringLiteral("Kestra Voice Services");
    // Always three lines (keys postalLine1 to postalLine3).
    QStringList postalAddress{QStringLiteral("Kestra Voice Services"),
                              QStringLiteral("P.O. Box 1200"),
                              QStringLiteral("Springfield, ST 00000")};
    QString fee = QStringLiteral("$10.00");
    QString webAddress = QStringLiteral("www.kestra.example");

    static OperatorSettings load(const QString& iniPath);
};
