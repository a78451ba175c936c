#pragma once
// One open SQLite database file. Statements are prepared from fixed SQL text
// only; values always travel as bound parameters (SqliteStatement).

#include <QByteArray>
#include <QString>
#include <optional>

struct sqlite3;

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    bool open(const QString& path);
    // An existing file, for reading only: never created, never written.
    bool openReadOnly(const QString& path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // Runs fixed SQL without parameters (schema, pragmas, transactions).
    bool exec(const char* sql);
    QString lastError() const;
    // Rows changed by the last statement.
    int changes() const;
    sqlite3* handle() const { return m_db; }
    // Reads `length` bytes from `offset` of one BLOB cell without loading
    // the rest of it; nullopt when the row is gone or the range is outside.
    std::optional<QByteArray> readBlob(const char* table, const char* column, qint64 rowid,
                                       qint64 offset, qint64 length) const;

private:
    bool openWith(const QString& path, int flags);
    sqlite3* m_db = nullptr;
};
