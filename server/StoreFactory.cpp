#include "StoreFactory.h"

#include "MailStore.h"
#include "PgMessageStore.h"
#include "SqliteMessageStore.h"

namespace StoreFactory {

QString dataDirOf(const ServerConfig& config)
{
    return config.dataDir.isEmpty() ? MailStore::defaultDataDir() : config.dataDir;
}

std::unique_ptr<MessageStore> create(const ServerConfig& config)
{
    if (config.databaseUrl.isEmpty())
        return std::make_unique<SqliteMessageStore>(dataDirOf(config));
    PgMessageStore::Settings settings;
    settings.url = config.databaseUrl;
    settings.connections = config.databaseConnections;
    settings.purgeEverySecs = qMax<qint64>(1, config.purgeIntervalMs / 1000);
    // For tests only: every statement made that much slower.
    settings.statementDelayMs = qEnvironmentVariableIntValue("KESTRA_PG_TEST_STATEMENT_DELAY_MS");
    return std::make_unique<PgMessageStore>(settings);
}

QString describe(const ServerConfig& config)
{
    // The URL is not shown: a key=value string may carry a password.
    return config.databaseUrl.isEmpty() ? QStringLiteral("data in %1").arg(dataDirOf(config))
                                        : QStringLiteral("data in a PostgreSQL database");
}

} // namespace StoreFactory
