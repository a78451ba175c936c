#pragma once
// The address book's entries and its file adrbk.lst: one entry per line,
// "[" + name + "]  " + address, lines ended by CR LF, single-byte text. The
// form must stay exactly this so that books written by earlier versions of
// the client keep working both ways.

#include <QString>
#include <QStringList>
#include <optional>

class AddressBookFile {
public:
    // Add refuses further entries at this count: older clients keep the
    // count in 8 bits and cannot load a longer book.
    static constexpr int MaxEntries = 255;
    static inline const QString NoNamePrefix = QStringLiteral("[No Name Entered]  ");

    // The entry for a name and an address, both as typed (not trimmed).
    static QString entry(const QString& name, const QString& address);
    // A line read from the file as an entry: a line that does not begin with
    // "[" is an address without a name.
    static QString entryFromLine(const QString& line);
    // The text handed over when an entry is chosen: the entry without its
    // first "]" and the two characters after it (without its first two
    // characters when it has no "]").
    static QString addressOf(const QString& entry);
    // False when the text has characters the single-byte file cannot hold,
    // or a line break, which would split the entry's line.
    static bool storable(const QString& text);
    // Typed or pasted text as one line: each run of line breaks (a pasted
    // line's end, say) becomes one blank, none at either end.
    static QString withoutLineBreaks(const QString& typed);
    // The entries a file of these bytes holds, in order; empty lines skipped.
    static QStringList entriesFrom(const QByteArray& bytes);
    // The bytes of a file holding these entries.
    static QByteArray bytesOf(const QStringList& entries);

    explicit AddressBookFile(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    bool exists() const;

    // The entries in file order; empty lines are skipped. A missing file is
    // an empty book; nullopt when the file exists but cannot be read.
    std::optional<QStringList> read() const;
    // Replaces the file as a whole: a temporary file in the same folder is
    // renamed over the old one, so a failure leaves the old book intact.
    // False when nothing was written.
    bool write(const QStringList& entries) const;

private:
    QString m_path;
};
