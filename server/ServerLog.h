#pragma once
// The server logs one line per connection event to stderr under this
// category; message contents never reach the log.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcServer)
