#include "StoreFactory.h"

#include "PgTables.h"
#include "SqliteTables.h"

namespace StoreFactory {

namespace {

// A call that waits longer for a lock fails ("Server busy"), as SQLite
// gives up on a held file.
constexpr int LockWaitMs = 5000;

MessageStore::OpenTables sqliteTables(const QString& dataDir)
{
    return [dataDir](QString& error) -> std::unique_ptr<StoreTables> {
        auto tables = std::make_unique<SqliteTables>();
        if (tables->open(dataDir)) return tables;
        error = tables->lastError();
        return nullptr;
    };
}

MessageStore::OpenTables pgTables(const QString& url)
{
    // For tests only: every statement made that much slower.
    const int delayMs = qEnvironmentVariableIntValue("KESTRA_PG_TEST_STATEMENT_DELAY_MS");
    return [url, delayMs](QString& error) -> std::unique_ptr<StoreTables> {
        auto tables = std::make_unique<PgTables>();
        // Lock waits are bounded once the schema is set up: instances
        // starting together wait for each other's turn there.
        if (tables->open(url) && tables->connection().setLockWaitMs(LockWaitMs)) {
            tables->connection().setStatementDelayMs(delayMs);
            return tables;
        }
        error = tables->lastError();
        return nullptr;
    };
}

} // namespace

QString dataDirOf(const ServerConfig& config)
{
    return config.dataDir.isEmpty() ? SqliteTables::defaultDataDir() : config.dataDir;
}

std::unique_ptr<MessageStore> create(const ServerConfig& config)
{
    MessageStore::Settings settings;
    if (config.databaseUrl.isEmpty()) {
        settings.openTables = sqliteTables(dataDirOf(config));
        return std::make_unique<MessageStore>(settings);
    }
    settings.openTables = pgTables(config.databaseUrl);
    settings.threads = config.databaseConnections;
    settings.threadName = QStringLiteral("pg store");
    settings.groupPurgeEverySecs = qMax<qint64>(1, config.purgeIntervalMs / 1000);
    return std::make_unique<MessageStore>(settings);
}

std::unique_ptr<StoreTables> openTables(const ServerConfig& config, QString& error)
{
    if (config.databaseUrl.isEmpty()) return sqliteTables(dataDirOf(config))(error);
    auto tables = std::make_unique<PgTables>();
    if (tables->open(config.databaseUrl)) return tables;
    error = tables->lastError();
    return nullptr;
}

QString describe(const ServerConfig& config)
{
    // The URL is not shown: a key=value string may carry a password.
    return config.databaseUrl.isEmpty() ? QStringLiteral("data in %1").arg(dataDirOf(config))
                                        : QStringLiteral("data in a PostgreSQL database");
}

} // namespace StoreFactory
