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
    // The file holds the same single-byte text as the wire; a line break
    // would end the entry's line there, and the next run would read two
    // entries, neither with the address.
    return wire::carries(text) && !text.contains(QLatin1Char('\r')) &&
           !text.contains(QLatin1Char('\n'));
}

QString AddressBookFile::withoutLineBreaks(const QString& typed)
{
    static const QRegularExpression breaks(QStringLiteral("[\r\n]+"));
    return typed.split(breaks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

QStringList AddressBookFile::entriesFrom(const QByteArray& bytes)
{
    // CR LF is the form written here; a lone CR or LF from a hand-edited
    // file also ends a line rather than ending up inside an entry.
    QStringList entries;
    qsizetype start = 0;
    auto take = [&](qsizetype end) {
        if (end > start) entries << entryFromLine(wire::fromWire(bytes.mid(start, end - start)));
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') continue;
        take(i);
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    take(bytes.size());
    return entries;
}

QByteArray AddressBookFile::bytesOf(const QStringList& entries)
{
    QByteArray bytes;
    for (const QString& e : entries)
        bytes += wire::toWire(e) + "\r\n";
    return bytes;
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
    return entriesFrom(bytes);
}

bool AddressBookFile::write(const QStringList& entries) const
{
    const QByteArray bytes = bytesOf(entries);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
