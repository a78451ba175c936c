#pragma once
// A network of the test process's own: a new network namespace (inside a
// user namespace, so no privilege is needed) whose loopback interface
// carries the IPv6 addresses a test wants to connect from. Nothing on the
// machine changes, and it is gone with the process. Must be entered before
// the process starts any thread.

#include <QString>
#include <QStringList>

namespace PrivateNetwork {
// Enters it and adds `ipv6Addresses` (each a /128) to its loopback;
// returns why that was not possible, or an empty string.
QString enter(const QStringList& ipv6Addresses);
} // namespace PrivateNetwork
