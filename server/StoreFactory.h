#pragma once
// The store a configuration asks for: PostgreSQL when a database is named,
// otherwise the SQLite file in the data folder.

#include "MessageStore.h"
#include "ServerConfig.h"

#include <memory>

namespace StoreFactory {

std::unique_ptr<MessageStore> create(const ServerConfig& config);
// Where the store is, for messages: the data folder or the database.
QString describe(const ServerConfig& config);
QString dataDirOf(const ServerConfig& config);

} // namespace StoreFactory
