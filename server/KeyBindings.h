#pragma once
// Which key owns which address on private links: the fingerprint of the
// certificate that logged in first as the address (open mode), or the one
// the operator named. Kept in the server's store file, in a table of its
// own, so a lost key is freed by the operator and nothing else.

#include "SqliteConnection.h"

#include <QString>
#include <optional>

class KeyBindings {
public:
    // Opens the store file in dataDir (made by MailStore) and adds the table.
    bool open(const QString& dataDir);
    QString lastError() const { return m_error; }

    std::optional<QString> keyOf(const QString& address);
    // Binds a free address to key. Returns the key that owns the address
    // afterwards (key itself, or the earlier owner); nothing on failure.
    std::optional<QString> claim(const QString& address, const QString& key);
    // The operator's binding: replaces any earlier one.
    bool bind(const QString& address, const QString& key);
    // Frees the address; false when it had no key.
    bool unbind(const QString& address);

private:
    SqliteConnection m_db;
    QString m_error;
};
