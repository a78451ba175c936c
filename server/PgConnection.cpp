#include "PgConnection.h"

#include <QThread>
#include <QVarLengthArray>
#include <libpq-fe.h>
#include <poll.h>

PgResult::PgResult(pg_result* result) : m_result(result, PQclear)
{
    const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    m_ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int PgResult::rows() const
{
    return m_ok ? PQntuples(m_result.get()) : 0;
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result.get(), row, column) != 0;
}

QString PgResult::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column),
                             PQgetlength(m_result.get(), row, column));
}

qint64 PgResult::number(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result.get(), row, column)).toLongLong();
}

QByteArray PgResult::bytes(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result.get(), row, column),
                      PQgetlength(m_result.get(), row, column));
}

int PgResult::affected() const
{
    return m_ok ? QByteArray(PQcmdTuples(m_result.get())).toInt() : 0;
}

QString PgResult::error() const
{
    return m_result ? QString::fromUtf8(PQresultErrorMessage(m_result.get())).trimmed()
                    : QStringLiteral("no result");
}

PgConnection::PgConnection() = default;

PgConnection::~PgConnection()
{
    close();
}

bool PgConnection::open(const QString& url)
{
    close();
    m_url = url;
    return reconnect();
}

bool PgConnection::carriesPassword(const QString& url)
{
    PQconninfoOption* options = PQconninfoParse(url.toUtf8().constData(), nullptr);
    if (!options) return false;
    bool found = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (qstrcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
    PQconninfoFree(options);
    return found;
}

bool PgConnection::reconnect()
{
    close();
    const QByteArray dbname = m_url.toUtf8();
    // Defaults first: the URL's own settings override them. A dead server
    // is given up on after 5 s instead of the system's minutes, and a
    // connection whose peer vanished is noticed by keepalives. Of several
    // hosts (a replicated cluster's nodes) the one taken is the primary, so
    // that writes, retention and the schema's upgrade go there, and a
    // standby reached alone is refused instead of failing every write.
    const char* keywords[] = {"connect_timeout",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "target_session_attrs",
                              "fallback_application_name",
                              "dbname",
                              nullptr};
    const char* values[] = {
        "5", "10", "5", "3", "read-write", "kestra-server", dbname.constData(), nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        m_error = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        close();
        return false;
    }
    // Quiet the server's notices (IF NOT EXISTS and the like) on stderr.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    if (!commitDurably()) {
        m_error = QStringLiteral("cannot make commits durable: %1").arg(m_error);
        close();
        return false;
    }
    if (!boundLockWaits()) {
        m_error = QStringLiteral("cannot bound lock waits: %1").arg(m_error);
        close();
        return false;
    }
    return true;
}

bool PgConnection::setLockWaitMs(int ms)
{
    m_lockWaitMs = ms;
    return !m_conn || boundLockWaits();
}

bool PgConnection::boundLockWaits()
{
    // Without a bound, a held table keeps every store thread waiting, and
    // with them every request of every link, for as long as it is held.
    if (m_lockWaitMs <= 0) return true;
    return run("SELECT set_config('lock_timeout', $1, false) "
               "WHERE current_setting('lock_timeout') = '0'",
               {QStringLiteral("%1ms").arg(m_lockWaitMs)});
}

bool PgConnection::commitDurably()
{
    // An acknowledgment follows a commit, so a commit must be on disk when
    // it answers; a database, role or URL may have turned that off. Every
    // other setting (local, remote_write, on, remote_apply) flushes the
    // commit locally and is kept, waits for standbys included.
    return run("SELECT set_config('synchronous_commit', 'on', false) "
               "WHERE current_setting('synchronous_commit') = 'off'");
}

void PgConnection::close()
{
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

bool PgConnection::isOpen() const
{
    return m_conn != nullptr;
}

bool PgConnection::isBroken() const
{
    return !m_conn || PQstatus(m_conn) != CONNECTION_OK;
}

bool PgConnection::checkAlive()
{
    if (!m_conn) return false;
    pollfd idle{PQsocket(m_conn), POLLIN, 0};
    if (poll(&idle, 1, 0) > 0) PQconsumeInput(m_conn);
    return PQstatus(m_conn) == CONNECTION_OK;
}

PgResult PgConnection::exec(const char* sql, std::initializer_list<PgParam> params,
                            bool binaryResult)
{
    if (!m_conn) {
        m_error = QStringLiteral("not connected to the database");
        return PgResult();
    }
    if (m_delayMs > 0) QThread::msleep(m_delayMs);
    QVarLengthArray<const char*, 8> values;
    QVarLengthArray<int, 8> lengths;
    QVarLengthArray<int, 8> formats;
    for (const PgParam& p : params) {
        values.append(p.isNull ? nullptr : p.value.constData());
        lengths.append(int(p.value.size()));
        formats.append(p.binary ? 1 : 0);
    }
    PgResult result(PQexecParams(m_conn, sql, int(params.size()), nullptr, values.data(),
                                 lengths.data(), formats.data(), binaryResult ? 1 : 0));
    if (!result.ok()) m_error = result.error();
    return result;
}

bool PgConnection::run(const char* sql, std::initializer_list<PgParam> params)
{
    return exec(sql, params).ok();
}

bool PgConnection::runScript(const char* sql)
{
    if (!m_conn) return false;
    PgResult result(PQexec(m_conn, sql));
    if (!result.ok()) m_error = result.error();
    return result.ok();
}
