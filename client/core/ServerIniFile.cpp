/*
 * Edits an INI file as a list of text lines. read() splits the file and notes its line-end style
 * and whether the last line was ended, setValue() changes or inserts lines in memory, and write()
 * joins them again with what read() noted. Nothing reaches the disk before write().
 */
#include "ServerIniFile.h"

#include <QFile>
#include <QSaveFile>

namespace {
bool isGroupHeader(const QString& line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'));
}

bool isGeneralHeader(const QString& line)
{
    return line.trimmed().compare(QLatin1String("[General]"), Qt::CaseInsensitive) == 0;
}

// The key of a "key=value" line, or empty for comments and other lines.
QString keyOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#'))) return QString();
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    return eq > 0 ? t.left(eq).trimmed() : QString();
}
} // namespace

bool ServerIniFile::read(const QString& path)
{
    m_lines.clear();
    QFile f(path);
    if (!f.exists()) return true;
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QString text = QString::fromUtf8(f.readAll());
    if (text.isEmpty()) return true;
    // One style serves the whole file: a single CR LF anywhere selects CR LF for each line
    // written.
    m_lineEnd =
        text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    m_endsWithLineEnd = text.endsWith(QLatin1Char('\n'));
    m_lines = text.split(QLatin1Char('\n'));
    // "a=1\n" splits into "a=1" and an empty piece that is no line; write() puts the final line
    // end back from the flag.
    if (m_endsWithLineEnd) m_lines.removeLast();
    for (QString& line : m_lines)
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return true;
}

void ServerIniFile::setValue(const QString& key, const QString& value)
{
    bool inTopLevel = true;
    bool found = false;
    for (QString& line : m_lines) {
        if (isGroupHeader(line)) {
            inTopLevel = isGeneralHeader(line);
        } else if (inTopLevel && keyOf(line) == key) {
            // Keeps the indentation and drops blanks around the equals sign: "  port = 1" set to
            // 3300 becomes "  port=3300".
            line = line.left(line.indexOf(key)) + key + QLatin1Char('=') + value;
            found = true;
        }
    }
    if (found) return;
    // After the last line of the top level, before any blank lines that
    // separate it from the first group.
    qsizetype at = 0;
    // For "address=x", a blank line and "[operator]", at ends as 1, so the new key goes directly
    // under the address.
    for (qsizetype i = 0; i < m_lines.size() && !isGroupHeader(m_lines[i]); ++i)
        if (!m_lines[i].trimmed().isEmpty()) at = i + 1;
    m_lines.insert(at, key + QLatin1Char('=') + value);
}

bool ServerIniFile::write(const QString& path) const
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QString text = m_lines.join(m_lineEnd);
    if (m_endsWithLineEnd || m_lines.isEmpty()) text += m_lineEnd;
    f.write(text.toUtf8());
    // commit() also fails when the write before it did, so that result needs no check of its own.
    return f.commit();
}
