#pragma once
// One open SQLite database file. Statements are prepared from fixed SQL text
// only; values always travel as bound parameters (SqliteStatement).

#include <QString>

struct sqlite3;

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // Runs fixed SQL without parameters (schema, pragmas, transactions).
    bool exec(const char* sql);
    QString lastError() const;
    // Rows changed by the last statement.
    int changes() const;
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};
