/*
 * Reads and writes the one address kept in the settings file. readAddress() passes the first line
 * through addressFromLine() to firstItem(), and writeAddress() stores what bytesFor() builds; both
 * directions use the wire conversion between text and bytes.
 */
#include "SettingsFile.h"

#include "wire/Wire.h"

#include <QFile>
#include <QSaveFile>

namespace settingsfile {

QString firstItem(const QString& line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t')))
        ++i;
    if (i < line.size() && line[i] == QLatin1Char('"')) {
        const qsizetype close = line.indexOf(QLatin1Char('"'), i + 1);
        // A quoted item may hold commas: "a,b" in quotes gives a,b. Without a closing quote the
        // rest of the line is taken, blanks included.
        return close < 0 ? line.mid(i + 1) : line.mid(i + 1, close - i - 1);
    }
    const qsizetype comma = line.indexOf(QLatin1Char(','), i);
    QString item = comma < 0 ? line.mid(i) : line.mid(i, comma - i);
    // Also removes the space that bytesFor() puts after the address.
    while (!item.isEmpty() && (item.back() == QLatin1Char(' ') || item.back() == QLatin1Char('\t')))
        item.chop(1);
    return item;
}

std::optional<QString> addressFromLine(const QByteArray& firstLine)
{
    if (firstLine.isEmpty()) return std::nullopt;
    QString line = wire::fromWire(firstLine);
    // Line ends must go first, since firstItem() strips just blanks and tabs.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return firstItem(line);
}

QByteArray bytesFor(const QString& text)
{
    return wire::toWire(text + QStringLiteral(" \r\n"));
}

std::optional<QString> readAddress(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return addressFromLine(file.readLine(MaxLineBytes));
}

bool writeAddress(const QString& path, const QString& text)
{
    // Written whole or not at all: a crash mid-write must not leave the
    // user's address half there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytesFor(text));
    return file.commit();
}

} // namespace settingsfile
