#pragma once
// What the store keeps for the server's mail to its users: confirmation
// links asked for (their secrets only hashed), the addresses whose mailbox
// confirmed a key, the new-mail notices owed to them, and the key of the
// unsubscribe links. In the store, so that every server on one database
// serves a link that another mailed and counts the same limits.

#include "ConfirmationBook.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// A login asks for a confirmation mail. The limits count the mails the
// store sent: per address, per peer (its address, or IPv6 prefix), and in all.
struct ConfirmationAsk {
    QString address;
    QString key;  // fingerprint of the key that logged in
    QString peer; // what the per-address limits count the peer as
    QByteArray selector;
    QByteArray secretHash;
    qint64 nowSecs = 0;
    int addressIntervalSecs = 600;
    int perPeerPerHour = 10;
    int perHour = 100;
};

struct ConfirmationReservation {
    enum class Status { Reserved, AddressWait, PeerWait, ServerWait, Failed };
    Status status = Status::Failed;
    qint64 waitSecs = 0; // until the limit that refused lets a mail go again
};

// The counts a reservation is judged by, as each engine reads them in the
// transaction that then records the mail.
struct ConfirmationCounts {
    std::optional<qint64> lastForAddressSecs; // the address's latest mail
    int peerInHour = 0;
    std::optional<qint64> oldestPeerInHourSecs;
    int allInHour = 0;
    std::optional<qint64> oldestInHourSecs;
};
// The limits' one rule, for both engines.
ConfirmationReservation judgeConfirmation(const ConfirmationAsk& ask,
                                          const ConfirmationCounts& counts);

// The result of the confirming POST, with the record it used.
struct ConfirmationUse {
    ConfirmationBook::Confirmed status = ConfirmationBook::Confirmed::Failed;
};

// A new-mail notice to mail now.
struct NoticeDue {
    QString address;
    QString sender; // of the latest message
    int count = 0;  // messages since the last notice
};
