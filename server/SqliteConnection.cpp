/*
 * Owns a single SQLite handle and turns its result codes into bools and optionals. Both ways of
 * opening pass through one helper that first closes the current database, so an object can be
 * opened again. Without a handle, exec and blob reads fail instead of reaching SQLite.
 */
#include "SqliteConnection.h"

#include <sqlite3.h>

SqliteConnection::~SqliteConnection()
{
    close();
}

bool SqliteConnection::open(const QString& path)
{
    return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool SqliteConnection::openReadOnly(const QString& path)
{
    return openWith(path, SQLITE_OPEN_READONLY);
}

bool SqliteConnection::openWith(const QString& path, int flags)
{
    close();
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually allocates a handle even when opening fails, and it has to be released.
        close();
        return false;
    }
    // The operator's user command may touch the file while the server runs.
    sqlite3_busy_timeout(m_db, 5000);
    return true;
}

void SqliteConnection::close()
{
    // Statements still alive delay the real close until they are finalized.
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool SqliteConnection::exec(const char* sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString SqliteConnection::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("database not open");
}

int SqliteConnection::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

std::optional<QByteArray> SqliteConnection::readBlob(const char* table, const char* column,
                                                     qint64 rowid, qint64 offset,
                                                     qint64 length) const
{
    sqlite3_blob* blob = nullptr;
    if (!m_db || sqlite3_blob_open(m_db, "main", table, column, rowid, 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return std::nullopt;
    }
    std::optional<QByteArray> out;
    // For a 10-byte blob, offset 8 with length 2 passes; length 3 ends at 11 and gives nullopt.
    if (offset >= 0 && length >= 0 && offset + length <= sqlite3_blob_bytes(blob)) {
        QByteArray bytes(length, Qt::Uninitialized);
        if (sqlite3_blob_read(blob, bytes.data(), int(length), int(offset)) == SQLITE_OK)
            out = std::move(bytes);
    }
    sqlite3_blob_close(blob);
    return out;
}
