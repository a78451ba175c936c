#pragma once
// A prepared statement with bound parameters, finalized on destruction.

#include <QByteArray>
#include <QList>
#include <QString>

struct sqlite3_stmt;
class SqliteConnection;

class SqliteStatement {
public:
    SqliteStatement(const SqliteConnection& db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }
    // Parameters count from 1, as in the SQL text's ?1, ?2 ...
    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bindBlob(int index, const QByteArray& bytes);

    // Steps once: true while a row is available.
    bool next();
    // Steps to the end; true when the statement completed without error.
    bool run();

    qint64 intAt(int column) const;
    QString textAt(int column) const;
    QByteArray blobAt(int column) const;
    bool isNullAt(int column) const;
    // The type SQLite holds the cell as (a column's declared type binds nothing).
    bool isIntegerAt(int column) const;
    bool isTextAt(int column) const;
    bool isBlobAt(int column) const;
    // The cell's length in bytes, without copying it.
    qint64 bytesAt(int column) const;
    // True once preparing, binding or stepping failed.
    bool failed() const { return m_failed; }

private:
    sqlite3_stmt* m_stmt = nullptr;
    bool m_failed = false;
    // The bytes of every bound blob, kept until the statement is finalized.
    QList<QByteArray> m_heldBlobs;
};
