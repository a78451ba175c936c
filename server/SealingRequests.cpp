/*
 * Checks sealing requests before the store is asked, and turns what the store finds into answers
 * for the wire. In both functions a returned value settles the request and done is not called;
 * nullopt means that the store was asked and the outcome comes through done.
 */
#include "SealingRequests.h"

#include "MailAddress.h"
#include "sealing/SealingRecord.h"
#include "wire/SealingWire.h"

namespace SealingRequests {

std::optional<QString> publish(MessageStore& store, const QString& address, const QString& key,
                               const QByteArray& certificateDer, const QByteArray& record,
                               QObject* context, std::function<void(bool)> done)
{
    // What the server hands out must be what the key's owner signed: a
    // record of another key, or a certificate too large to fetch, is not kept.
    if (certificateDer.isEmpty() || certificateDer.size() > wire::MaxCertificateBytes)
        return QStringLiteral("certificate of %1 bytes").arg(certificateDer.size());
    if (!sealing::verifiedRecordKey(record, certificateDer))
        return QStringLiteral("its signature does not verify");
    store.publishRecord(address, key, record, certificateDer, context, std::move(done));
    return std::nullopt;
}

std::optional<QByteArray> fetch(MessageStore& store, const QByteArray& rawTarget, QObject* context,
                                std::function<void(std::pair<QByteArray, bool>)> done)
{
    const auto target = MailAddress::normalize(rawTarget);
    // An address that cannot be normalized gets the same answer as one without a record.
    if (!target) return wire::fetchAnswer(wire::FetchStatus::NoRecord);
    store.sealingRecord(*target, context, [done](SealingRecordEntry entry) {
        // Tested before the record, so that a failure of the store is told as Busy and not as a
        // missing record.
        if (entry.failed) return done({wire::fetchAnswer(wire::FetchStatus::Busy), false});
        if (!entry.record) return done({wire::fetchAnswer(wire::FetchStatus::NoRecord), false});
        done({wire::fetchAnswer(wire::FetchStatus::Found, *entry.record, entry.certificate), true});
    });
    return std::nullopt;
}

} // namespace SealingRequests
