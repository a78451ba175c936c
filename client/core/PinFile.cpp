#include "PinFile.h"

#include "keys/Fingerprint.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {
// Names hold no blanks (addresses and host:port never do); a line whose
// name would is not written, so the file stays unambiguous.
bool usableName(const QString& name)
{
    if (name.isEmpty()) return false;
    for (const QChar c : name)
        if (c.isSpace() || !c.isPrint()) return false;
    return true;
}
} // namespace

std::optional<QString> PinFile::pinned(const QString& name) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() == 2 && parts[0] == name) return keys::parseFingerprint(parts[1]);
    }
    return std::nullopt;
}

bool PinFile::pin(const QString& name, const QString& fingerprint)
{
    if (!usableName(name) || pinned(name)) return false;
    QByteArray old;
    QFile current(m_path);
    if (current.open(QIODevice::ReadOnly)) old = current.readAll();
    current.close();
    if (!old.isEmpty() && !old.endsWith('\n')) old += '\n';
    // Written whole and renamed into place: a crash leaves the old pins.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(old + name.toUtf8() + ' ' + fingerprint.toLatin1() + '\n');
    return file.commit();
}

PinFile::Seen PinFile::see(const QString& name, const QString& fingerprint)
{
    const auto known = pinned(name);
    if (!known) {
        pin(name, fingerprint);
        return Seen::First;
    }
    return *known == fingerprint ? Seen::Same : Seen::Changed;
}
