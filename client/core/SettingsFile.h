#pragma once
// The settings file kestra.ini: line 1 holds the user's own address, written
// lower-cased and followed by one space, lines ended by CR LF. Reading takes
// the first delimited item of line 1 (comma-and-quote rule).

#include <QString>
#include <optional>

namespace settingsfile {

// Line 1 is read up to this many bytes: the file is the user's own, but a
// huge file without a line end must not be read whole.
constexpr qint64 MaxLineBytes = 64 * 1024;

// The first item of a line by the delimited-item rule: leading blanks
// skipped; a leading double quote runs to the next one; otherwise up to the
// first comma or the end, trailing blanks dropped.
QString firstItem(const QString& line);

// The item of a file's line 1 given as read (its line end included), or
// nothing when the line is empty.
std::optional<QString> addressFromLine(const QByteArray& firstLine);

// The whole file for an address.
QByteArray bytesFor(const QString& text);

// The item of line 1, or nothing when the file cannot be read or has no
// first line.
std::optional<QString> readAddress(const QString& path);

// Writes `text` + " " + CR LF as the whole file. False when it cannot.
bool writeAddress(const QString& path, const QString& text);

} // namespace settingsfile
