#include "PeerKey.h"

QString peerKey(const QHostAddress& address, int ipv6PrefixLength)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address.toString();
    // An IPv4-mapped address counts as its IPv4 address. Qt takes "::" for
    // 0.0.0.0 too; that one stays an IPv6 network, as any other.
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped && address != QHostAddress(QHostAddress::AnyIPv6))
        return QHostAddress(v4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int bit = ipv6PrefixLength; bit < 128; ++bit)
        bytes[bit / 8] &= quint8(~(0x80u >> (bit % 8)));
    // The scope of a link-local address is left out: the key is a network.
    return QStringLiteral("%1/%2").arg(QHostAddress(bytes).toString()).arg(ipv6PrefixLength);
}

QString peerForLog(const QHostAddress& address, const QString& key)
{
    const QString plain = address.toString();
    return key == plain ? plain : QStringLiteral("%1 (%2)").arg(plain, key);
}
