#pragma once
// server.ini kept as its lines, for rewriting a few of its top-level keys:
// every other line (the [operator] group, comments, keys this program does
// not know) stays exactly as the user or the operator wrote it, which
// QSettings would not do (it drops comments and reorders keys).

#include <QString>
#include <QStringList>

class ServerIniFile {
public:
    // A missing file reads as empty; false when it exists but cannot be read.
    bool read(const QString& path);
    // Replaces the value of every line of `key` in the top-level part (the
    // lines before the first group, or the [General] group), or adds the key
    // at the end of that part. The value is written as given: callers pass
    // only checked values (no line breaks).
    void setValue(const QString& key, const QString& value);
    // Written to a temporary file first, so a failed write leaves the old
    // file whole.
    bool write(const QString& path) const;

    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines; // without their line ends
    QString m_lineEnd = QStringLiteral("\n");
    bool m_endsWithLineEnd = true;
};
