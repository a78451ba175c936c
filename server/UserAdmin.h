#pragma once
// The operator's account commands (user add|remove|list), run against the
// same store the server uses; safe while the server runs.

#include "ServerConfig.h"

#include <QString>
#include <QTextStream>

namespace UserAdmin {

// Returns the program's exit code: 0 done, 1 nothing to do (no such user),
// 2 bad address or store failure.
// The store is the one `config` names (--data or --database).
int run(const ServerConfig& config, const QString& action, const QString& address, QTextStream& out,
        QTextStream& err);

} // namespace UserAdmin
