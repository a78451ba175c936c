/*
 * Defines the logging category that the server's log lines go under.
 */
#include "ServerLog.h"

Q_LOGGING_CATEGORY(lcServer, "kestra.server")
