#pragma once
// Keys first seen, kept in a text file of the program folder: one line per
// name (a server as host:port, a pager by its user's address), the name, a
// blank and the fingerprint. A user who trusts a new key deletes its line.

#include <QString>
#include <optional>

class PinFile {
public:
    explicit PinFile(QString path) : m_path(std::move(path)) {}

    std::optional<QString> pinned(const QString& name) const;
    // Adds the line; an existing pin for the name is never replaced here.
    bool pin(const QString& name, const QString& fingerprint);

    // What a key seen for a name means: the first one is pinned.
    enum class Seen { First, Same, Changed };
    Seen see(const QString& name, const QString& fingerprint);

private:
    QString m_path;
};
