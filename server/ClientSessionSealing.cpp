// The sealed voice mail conversations of a client session, on private links
// once logged in: publishing the user's record, fetching another user's,
// and what --sealed-only refuses.
#include "ClientSession.h"

#include "MailAddress.h"
#include "MessageStore.h"
#include "SealingRequests.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "metrics/ServerMetrics.h"
#include "sealing/SealedFormat.h"

void ClientSession::publishRecord(const QByteArray& record)
{
    // Stored for the address the link's key owns, with no answer: the
    // client goes on with its requests meanwhile.
    const auto refused = SealingRequests::publish(
        m_host.store(), m_user, *m_link.clientKey(), m_link.clientCertificate(), record, this,
        whileOpen([this](bool stored) {
            log(stored
                    ? QStringLiteral("sealing record of %1 stored").arg(m_user)
                    : QStringLiteral("sealing record of %1 not stored: store failed").arg(m_user));
            resume();
        }));
    if (refused) {
        m_waiting = false;
        log(QStringLiteral("sealing record of %1 not stored: %2").arg(m_user, *refused));
    }
}

void ClientSession::fetchRecord(const QByteArray& rawAddress)
{
    const auto answer = SealingRequests::fetch(
        m_host.store(), rawAddress, this,
        whileOpen([this, rawAddress](std::pair<QByteArray, bool> fetched) {
            const auto address = MailAddress::normalize(rawAddress);
            m_fetchedRecordOf = fetched.second && address ? *address : QString();
            log(QStringLiteral("sealing record of %1 fetched: %2")
                    .arg(MailAddress::forLog(rawAddress),
                         fetched.second ? QStringLiteral("found") : QStringLiteral("none given")));
            write(fetched.first);
            resume();
        }));
    if (answer) {
        m_waiting = false;
        m_fetchedRecordOf.clear();
        write(*answer);
    }
}

void ClientSession::checkSealedOnly(const QString& recipient)
{
    // A recipient with a record takes sealed mail only: a link that has not
    // fetched the record cannot be sealing to it.
    m_host.store().sealingRecord(
        recipient, this, whileOpen([this, recipient](SealingRecordEntry entry) {
            if (entry.failed) {
                log(QStringLiteral("send to %1 refused: store failed").arg(recipient));
                serverMetrics().refused("Server busy, try again later");
                write("U Server busy, try again later");
            } else if (entry.record && m_fetchedRecordOf != recipient) {
                log(QStringLiteral("send to %1 refused: not sealed to its record").arg(recipient));
                serverMetrics().refused("Recipient takes sealed mail only");
                write("U Recipient takes sealed mail only");
            } else {
                acceptRecipient(recipient, entry.record.has_value());
            }
            resume();
        }));
}

bool ClientSession::uploadRefusedUnsealed()
{
    if (!std::exchange(m_uploadMustBeSealed, false) || sealing::looksSealed(m_data)) return false;
    // No text: the client would take any for the acknowledgment.
    m_data.clear();
    closeLink(QStringLiteral("unsealed upload to %1 refused (--sealed-only)").arg(m_recipient));
    return true;
}
