#include "PeerKey.h"

namespace {
bool isIPv4Mapped(const Q_IPV6ADDR& bytes)
{
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    return bytes[10] == 0xff && bytes[11] == 0xff;
}
} // namespace

QString peerKey(const QHostAddress& address, int ipv6PrefixLength)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol) return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    if (isIPv4Mapped(bytes))
        return QHostAddress(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 |
                            quint32(bytes[14]) << 8 | quint32(bytes[15]))
            .toString();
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
