/*
 * Counts links in total and per peer key, so release() needs the same key that admit() was given.
 */
#include "LinkLimits.h"

#include "PeerKey.h"

QString LinkLimits::keyOf(const QHostAddress& address) const
{
    return peerKey(address, m_ipv6PrefixLength);
}

LinkLimits::Verdict LinkLimits::admit(const QString& peer)
{
    if (m_links >= m_maxLinks) return Verdict::ServerFull;
    int& fromPeer = m_perAddress[peer];
    if (fromPeer >= m_maxPerAddress) return Verdict::AddressFull;
    ++fromPeer;
    ++m_links;
    return Verdict::Admitted;
}

void LinkLimits::release(const QString& peer)
{
    --m_links;
    // An address whose last link goes leaves no entry behind.
    if (--m_perAddress[peer] <= 0) m_perAddress.remove(peer);
}

void LinkLimits::clear()
{
    m_links = 0;
    m_perAddress.clear();
}
