/*
 * Stores and looks up identity-key pins, putting each address through the same
 * sealing::compareForm first, so that both calls meet at one line of the file.
 */
#include "CorrespondentPins.h"

#include "sealing/SealedFormat.h"

CorrespondentPins::CorrespondentPins(const QString& folder)
    : m_file(folder + QLatin1Char('/') + FileName)
{
}

PinFile::Seen CorrespondentPins::see(const QString& address, const QString& fingerprint)
{
    return m_file.see(sealing::compareForm(address), fingerprint);
}

std::optional<QString> CorrespondentPins::pinned(const QString& address) const
{
    return m_file.pinned(sealing::compareForm(address));
}
