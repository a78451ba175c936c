/*
 * Keeps one row per address and lets the conflict clause of each insert decide who wins: claim
 * leaves an existing row alone, bind overwrites it. open must succeed before the other calls,
 * since it connects m_db and creates the table they use.
 */
#include "KeyBindings.h"

#include "MailStore.h"
#include "SqliteStatement.h"

#include <QDir>

bool KeyBindings::open(const QString& dataDir)
{
    if (!m_db.open(QDir(dataDir).filePath(QString::fromLatin1(MailStore::FileName))) ||
        !m_db.exec("PRAGMA synchronous=FULL;") ||
        !m_db.exec("CREATE TABLE IF NOT EXISTS key_bindings ("
                   " address TEXT PRIMARY KEY NOT NULL,"
                   " key TEXT NOT NULL);")) {
        m_error = m_db.lastError();
        return false;
    }
    return true;
}

std::optional<QString> KeyBindings::keyOf(const QString& address)
{
    SqliteStatement q(m_db, "SELECT key FROM key_bindings WHERE address = ?1");
    if (!q.bind(1, address).next()) return std::nullopt;
    return q.textAt(0);
}

std::optional<QString> KeyBindings::claim(const QString& address, const QString& key)
{
    // One statement: two first logins at once cannot both own the address.
    SqliteStatement q(m_db, "INSERT OR IGNORE INTO key_bindings(address, key) VALUES (?1, ?2)");
    if (!q.bind(1, address).bind(2, key).run()) {
        m_error = m_db.lastError();
        return std::nullopt;
    }
    // An ignored insert succeeds too, so the owner is read back: if key A holds the address and B
    // claims it, this returns A.
    return keyOf(address);
}

bool KeyBindings::bind(const QString& address, const QString& key)
{
    SqliteStatement q(m_db, "INSERT OR REPLACE INTO key_bindings(address, key) VALUES (?1, ?2)");
    if (q.bind(1, address).bind(2, key).run()) return true;
    m_error = m_db.lastError();
    return false;
}

bool KeyBindings::unbind(const QString& address)
{
    SqliteStatement q(m_db, "DELETE FROM key_bindings WHERE address = ?1");
    // Deleting a missing row also succeeds, so the change count tells whether there was a binding.
    return q.bind(1, address).run() && m_db.changes() > 0;
}
