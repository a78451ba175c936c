#pragma once
// What the per-address limits count a peer by. An IPv4 peer, also one that
// a dual-stack listener sees as an IPv4-mapped IPv6 address, counts as its
// IPv4 address. An IPv6 peer counts by its network prefix: a host is given a
// whole /64 (or more) and may pick a new source address for every link, so
// counting full IPv6 addresses would let one host take a place per address
// it picks, and every per-address limit would be void against it.

#include <QHostAddress>
#include <QString>

// The key, readable in logs: "192.0.2.7", "2001:db8:1:2::/64".
QString peerKey(const QHostAddress& address, int ipv6PrefixLength);

// A peer for a log line: its address, and the key the limits count it by
// where that is not the address itself.
QString peerForLog(const QHostAddress& address, const QString& key);
