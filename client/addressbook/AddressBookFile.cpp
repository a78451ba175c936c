#include "AddressBookFile.h"

#include "wire/Wire.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

QString AddressBookFile::entry(const QString& name, const QString& address)
{
    if (name.isEmpty()) return NoNamePrefix + address;
    return QLatin1Char('[') + name + QStringLiteral("]  ") + address;
}

QString AddressBookFile::entryFromLine(const QString& line)
{
    return line.startsWith(QLatin1Char('[')) ? line : NoNamePrefix + line;
}

QString AddressBookFile::addressOf(const QString& entry)
{
    // Counted in full integers: a first "]" far into a long name still
    // gives the rest of the entry rather than a wrapped position.
    const qsizetype bracket = entry.indexOf(QLatin1Char(']')) + 1;
    return entry.mid(bracket + 2);
}

bool AddressBookFile::storable(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

bool AddressBookFile::exists() const
{
    return QFileInfo::exists(m_path);
}

std::optional<QStringList> AddressBookFile::read() const
{
    if (!exists()) return QStringList();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;

    // CR LF is the form written here; a lone CR or LF from a hand-edited
    // file also ends a line rather than ending up inside an entry.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList entries;
    for (const QString& line : wire::fromWire(bytes).split(lineEnd))
        if (!line.isEmpty()) entries << entryFromLine(line);
    return entries;
}

bool AddressBookFile::write(const QStringList& entries) const
{
    QByteArray bytes;
    for (const QString& e : entries)
        bytes += wire::toWire(e) + "\r\n";
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
