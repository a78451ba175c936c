/*
 * Counts uploads and bytes per peer address beside one byte total; giving back the last of either
 * erases the address's entry.
 */
#include "UploadBudget.h"

UploadBudget::UploadBudget(int uploadsPerAddress, qint64 bytes, qint64 bytesOfOneAddress,
                           QObject* parent)
    : QObject(parent), m_uploadsPerAddress(uploadsPerAddress), m_limit(bytes),
      m_limitOfOneAddress(bytesOfOneAddress)
{
}

bool UploadBudget::begin(const QString& peer)
{
    int& count = m_uploads[peer];
    if (count >= m_uploadsPerAddress) return false;
    ++count;
    return true;
}

void UploadBudget::end(const QString& peer)
{
    if (--m_uploads[peer] <= 0) m_uploads.remove(peer);
}

UploadBudget::Room UploadBudget::charge(const QString& peer, qint64 bytes)
{
    // Filling the limit exactly is allowed: at 90 of 100, 10 more fit and 11 do not.
    if (m_bytes + bytes > m_limit) return Room::ServerFull;
    qint64& ofPeer = m_bytesPerAddress[peer];
    if (ofPeer + bytes > m_limitOfOneAddress) {
        // The lookup above inserted a zero for a new address; a refusal must not leave it behind.
        if (ofPeer == 0) m_bytesPerAddress.remove(peer);
        return Room::AddressFull;
    }
    ofPeer += bytes;
    m_bytes += bytes;
    return Room::Taken;
}

void UploadBudget::release(const QString& peer, qint64 bytes)
{
    // Lowers the total unconditionally, so callers must release just what was charged.
    m_bytes -= bytes;
    const auto it = m_bytesPerAddress.find(peer);
    if (it != m_bytesPerAddress.end() && (*it -= bytes) <= 0) m_bytesPerAddress.erase(it);
}
