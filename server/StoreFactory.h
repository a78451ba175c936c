#pragma once
// The store a configuration asks for: PostgreSQL when a database is named,
// otherwise the SQLite file in the data folder.

#include "MessageStore.h"
#include "ServerConfig.h"
#include "StoreTables.h"

#include <memory>

namespace StoreFactory {

std::unique_ptr<MessageStore> create(const ServerConfig& config);
// The tables of that store, opened for synchronous use (tests, tools);
// nullptr with `error` set when they cannot be opened.
std::unique_ptr<StoreTables> openTables(const ServerConfig& config, QString& error);
// Where the store is, for messages: the data folder or the database.
QString describe(const ServerConfig& config);
QString dataDirOf(const ServerConfig& config);

} // namespace StoreFactory
