/*
 * Keeps a total and a count per address key; admit raises both only after both limits pass, so a
 * refusal takes no place.
 */
#include "LinkLimits.h"

QString LinkLimits::addressKey(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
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
    // Dropping a spent count keeps the table from growing with every address seen.
    if (--m_perAddress[peer] <= 0) m_perAddress.remove(peer);
}

void LinkLimits::clear()
{
    m_links = 0;
    m_perAddress.clear();
}
