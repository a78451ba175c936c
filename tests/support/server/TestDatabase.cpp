#include "TestDatabase.h"

#include "PgConnection.h"

#include <QCoreApplication>
#include <atomic>

namespace {
QString clusterUrl()
{
    return qEnvironmentVariable("KESTRA_TEST_PG");
}
} // namespace

bool TestDatabase::available()
{
    return !clusterUrl().isEmpty();
}

const char* TestDatabase::skipReason()
{
    return "KESTRA_TEST_PG is not set: start a cluster with eval \"$(scripts/pg-up.sh)\" "
           "(scripts/test.sh does)";
}

TestDatabase::TestDatabase()
{
    static std::atomic<int> counter{0};
    // Digits and letters only: a database name cannot be a bound parameter.
    m_name =
        QStringLiteral("kestra_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter++);
    m_created = available() && admin("CREATE DATABASE " + m_name.toLatin1());
}

TestDatabase::~TestDatabase()
{
    // FORCE: a server process a test killed may leave sessions behind.
    if (m_created) admin("DROP DATABASE IF EXISTS " + m_name.toLatin1() + " WITH (FORCE)");
}

QString TestDatabase::url() const
{
    // A later keyword overrides the cluster string's dbname.
    return clusterUrl() + QStringLiteral(" dbname=") + m_name;
}

bool TestDatabase::admin(const QByteArray& sql)
{
    PgConnection db;
    if (!db.open(clusterUrl()) || !db.runScript(sql.constData())) {
        m_error = db.lastError();
        return false;
    }
    return true;
}
