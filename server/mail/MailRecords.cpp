/*
 * Decides whether one more confirmation mail may go: the limits are tried in the order address,
 * peer, server, and the first that refuses sets the status and the wait.
 */
#include "MailRecords.h"

namespace {
constexpr qint64 Hour = 60 * 60;
}

ConfirmationReservation judgeConfirmation(const ConfirmationAsk& ask,
                                          const ConfirmationCounts& counts)
{
    using Status = ConfirmationReservation::Status;
    // With an interval of 600, a last mail at 1000 and now at 1400, the wait is 200; at 1600 the
    // mail may go.
    if (counts.lastForAddressSecs &&
        ask.nowSecs - *counts.lastForAddressSecs < ask.addressIntervalSecs)
        return {Status::AddressWait,
                *counts.lastForAddressSecs + ask.addressIntervalSecs - ask.nowSecs};
    // A place comes free once the oldest mail counted is an hour old: sent at 1000, asked at 4000,
    // the wait is 600. Without an oldest time it is the full hour, and never less than a second.
    if (counts.peerInHour >= ask.perPeerPerHour)
        return {Status::PeerWait,
                qMax<qint64>(1, counts.oldestPeerInHourSecs.value_or(ask.nowSecs) + Hour -
                                    ask.nowSecs)};
    if (counts.allInHour >= ask.perHour)
        return {Status::ServerWait, qMax<qint64>(1, counts.oldestInHourSecs.value_or(ask.nowSecs) +
                                                        Hour - ask.nowSecs)};
    return {Status::Reserved, 0};
}
