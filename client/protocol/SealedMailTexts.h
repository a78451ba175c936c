/*
 * Holds the fixed wordings that SealedMail returns as failures or notes, each one shared object
 * across the units that include it.
 */
#pragma once
// What the status line says about sealing, key words first (the text-fit
// test measures each).

#include <QString>

namespace sealedtexts {

inline const QString KeyChanged =
    QStringLiteral("Not Sent: Recipient's Key Has Changed (known-pagers.txt)");
inline const QString NotVerified = QStringLiteral("Message Could Not Be Verified");
inline const QString SenderKeyChanged =
    QStringLiteral("Not Verified: Sender's Key Has Changed (known-pagers.txt)");
inline const QString SentUnsealed = QStringLiteral("Sent Unsealed: Recipient Has No Sealing Key");
inline const QString NotSealed = QStringLiteral("Not Sealed: Sender Sent It Unsealed");
// Also given when the answer is malformed or the link no longer seals.
inline const QString ServerBusy = QStringLiteral("Voicemail Not Sent: Server Busy");
inline const QString CannotSeal = QStringLiteral("Voicemail Not Sent: Sealing Failed");

// Copies the strings above, so it must stay below them; a text not added here is missed by whoever
// walks the array.
inline const QString All[] = {KeyChanged, NotVerified, SenderKeyChanged, SentUnsealed,
                              NotSealed,  ServerBusy,  CannotSeal};

} // namespace sealedtexts
