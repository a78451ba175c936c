#pragma once
// The identity keys first seen for other users, one pin per address for
// pages and voice mail alike, in known-pagers.txt of the program folder
// (the file pagers have always pinned senders in, so every pin a user has
// keeps counting). A page's key and the certificate the server hands out
// for a voice-mail correspondent are checked against the same line; a user
// who trusts a correspondent's new key deletes it.

#include "core/PinFile.h"

class CorrespondentPins {
public:
    static inline const QString FileName = QStringLiteral("known-pagers.txt");

    explicit CorrespondentPins(const QString& folder);

    // The key (certificate fingerprint) seen for an address, against its
    // pin: the first one is pinned. Addresses count as the server counts
    // them, without regard to case or blanks around them.
    PinFile::Seen see(const QString& address, const QString& fingerprint);
    std::optional<QString> pinned(const QString& address) const;

private:
    PinFile m_file;
};
