#pragma once
// One connection to a PostgreSQL server through libpq, used synchronously
// (by a store thread, or by an operator command). SQL text is always fixed;
// values travel only as bound parameters (PQexecParams), bodies in binary.

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <memory>
#include <optional>

struct pg_conn;
struct pg_result;

// One parameter of a statement: text, a number, raw bytes or NULL.
struct PgParam {
    QByteArray value;
    bool isNull = false;
    bool binary = false;

    PgParam(const QString& text) : value(text.toUtf8()) {}
    PgParam(const char* text) : value(text) {}
    PgParam(qint64 number) : value(QByteArray::number(number)) {}
    PgParam(int number) : value(QByteArray::number(number)) {}
    static PgParam bytes(const QByteArray& raw)
    {
        PgParam p(qint64(0));
        p.value = raw;
        p.binary = true;
        return p;
    }
    static PgParam null()
    {
        PgParam p(qint64(0));
        p.isNull = true;
        return p;
    }
};

// The outcome of one statement; rows are read as text, or as raw bytes when
// the statement asked for binary results.
class PgResult {
public:
    explicit PgResult(pg_result* result = nullptr);
    bool ok() const { return m_ok; }
    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    qint64 number(int row, int column) const;
    QByteArray bytes(int row, int column) const;
    // Rows a data-changing statement affected.
    int affected() const;
    QString error() const;

private:
    std::shared_ptr<pg_result> m_result;
    bool m_ok = false;
};

class PgConnection {
public:
    PgConnection();
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // url: a libpq connection string or URI. A password comes the libpq way
    // (PGPASSWORD, the password file), never from the program's options.
    bool open(const QString& url);
    // True when `url` itself carries a password (password=... or a
    // user:password@ URI), which would show in the process list to every
    // local user. A URL libpq cannot parse carries none here; connecting
    // with it reports what is wrong.
    static bool carriesPassword(const QString& url);
    void close();
    bool isOpen() const;
    // The server went away (restart, network): the next use must reconnect.
    bool isBroken() const;
    // Reads what the server sent while the connection was idle (a server
    // shutting down says so), without waiting: false when the connection
    // is no longer usable.
    bool checkAlive();
    bool reconnect();
    QString lastError() const { return m_error; }

    PgResult exec(const char* sql, std::initializer_list<PgParam> params = {},
                  bool binaryResult = false);
    // exec() for statements whose rows do not matter; true on success.
    bool run(const char* sql, std::initializer_list<PgParam> params = {});
    // Several fixed statements without parameters (the schema).
    bool runScript(const char* sql);
    void setError(const QString& error) { m_error = error; }

    // Test knob: wait this long before every statement, as a slow network
    // or a loaded database server would make each one take.
    void setStatementDelayMs(int ms) { m_delayMs = ms; }

    // Bounds every wait for a lock (a table held by an operator command, a
    // schema change of a newer server) to `ms`, now and after each
    // reconnect, unless the database, role or URL sets a bound of its own.
    // A statement that waits longer fails, and its request is answered as
    // one the store cannot serve. 0 leaves waits unbounded.
    bool setLockWaitMs(int ms);

private:
    bool commitDurably();
    bool boundLockWaits();

    pg_conn* m_conn = nullptr;
    QString m_url;
    QString m_error;
    int m_delayMs = 0;
    int m_lockWaitMs = 0;
};
