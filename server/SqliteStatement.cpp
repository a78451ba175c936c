#include "SqliteStatement.h"

#include "SqliteConnection.h"

#include <sqlite3.h>

SqliteStatement::SqliteStatement(const SqliteConnection& db, const char* sql)
{
    if (!db.handle() || sqlite3_prepare_v2(db.handle(), sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
        m_stmt = nullptr;
        m_failed = true;
    }
}

SqliteStatement::~SqliteStatement()
{
    // Finalizing a null statement does nothing, so a failed prepare needs no special case.
    sqlite3_finalize(m_stmt);
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `utf8` is gone when this
    // returns.
    if (!m_stmt || sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()),
                                     SQLITE_TRANSIENT) != SQLITE_OK)
        m_failed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value)
{
    if (!m_stmt || sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) m_failed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const QByteArray& bytes)
{
    // An empty QByteArray may have a null pointer, which SQLite would store as NULL.
    static const char empty = 0;
    // A message body runs to megabytes: SQLite reads it from a copy the
    // statement holds (Qt shares the bytes, nothing is copied) instead of
    // taking a copy of its own, a fresh allocation as large as the body for
    // every message stored.
    m_heldBlobs.append(bytes);
    const char* data = bytes.isEmpty() ? &empty : m_heldBlobs.constLast().constData();
    if (!m_stmt ||
        sqlite3_bind_blob(m_stmt, index, data, int(bytes.size()), SQLITE_STATIC) != SQLITE_OK)
        m_failed = true;
    return *this;
}

bool SqliteStatement::next()
{
    // False means either the end of the rows or an error; failed() tells them apart.
    if (m_failed) return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) m_failed = true;
    return false;
}

bool SqliteStatement::run()
{
    while (next()) {
    }
    return !m_failed;
}

qint64 SqliteStatement::intAt(int column) const
{
    // Columns count from 0, unlike parameters. A NULL reads as 0.
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::textAt(int column) const
{
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form. A
    // NULL gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

QByteArray SqliteStatement::blobAt(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

bool SqliteStatement::isNullAt(int column) const
{
    // Ask this before reading the column: SQLite leaves the type undefined after a conversion.
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

bool SqliteStatement::isIntegerAt(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER;
}

bool SqliteStatement::isTextAt(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_TEXT;
}

bool SqliteStatement::isBlobAt(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_BLOB;
}

qint64 SqliteStatement::bytesAt(int column) const
{
    return sqlite3_column_bytes(m_stmt, column);
}
