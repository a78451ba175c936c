#pragma once
// The links the server holds, in total and per peer address, against
// --max-connections and --max-connections-per-address. A link takes its
// place when it is admitted (on a TLS server: when it is accepted, before
// its handshake) and gives it back when it goes, so links still in their
// handshake and sessions count together.

#include <QHash>
#include <QHostAddress>
#include <QString>

class LinkLimits {
public:
    enum class Verdict { Admitted, ServerFull, AddressFull };

    LinkLimits(int maxLinks, int maxLinksPerAddress, int ipv6PrefixLength)
        : m_maxLinks(maxLinks), m_maxPerAddress(maxLinksPerAddress),
          m_ipv6PrefixLength(ipv6PrefixLength)
    {
    }

    // What every per-address limit counts a peer by (see PeerKey.h).
    QString keyOf(const QHostAddress& address) const;

    // Takes a place for a link from `peer` (a keyOf()) if there is one.
    Verdict admit(const QString& peer);
    // Gives back the place of an admitted link.
    void release(const QString& peer);
    // Forgets every place (the server dropped all its links).
    void clear();

private:
    int m_maxLinks;
    int m_maxPerAddress;
    int m_ipv6PrefixLength;
    int m_links = 0;
    QHash<QString, int> m_perAddress;
};
