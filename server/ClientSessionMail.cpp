// The mail conversations of a client session: retrieving a message and
// sending one.
#include "ClientSession.h"

#include "MailAddress.h"
#include "MessageLine.h"
#include "MessageStore.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "UploadBudget.h"
#include "UploadHold.h"
#include "mail/AddressMail.h"
#include "metrics/ServerMetrics.h"
#include "wire/Wire.h"

#include <QPointer>

// Runs the two mail conversations, each a chain of requests that leaves its state in the session
// for the next step. Retrieving selects a message, answers its size, streams the body and marks it
// retrieved once bodySent reports the end; m_selected and m_selectedSize link these steps. Sending
// checks the recipient, then the size, gathers the body in m_data and hands it to the store, with
// the reader told at each step what to expect next. Callbacks that keep the link open end with
// resume, which takes up the input held during the store call. The final store call differs: its
// answer is handled even if the link has gone.
void ClientSession::selectMessage(const QByteArray& line)
{
    // Cleared before anything can fail, so after an unsuccessful retrieve the size request answers
    // -1 and the data request closes the link, rather than serving the message chosen earlier.
    m_selected.reset();
    const auto id = MessageLine::idOf(line);
    if (!id) {
        write(NotFoundAnswer);
        log(QStringLiteral("retrieve of an unknown line"));
        return;
    }
    // The message is asked for under the logged-in user, and its size doubles as the proof that it
    // is there: no value means not found.
    m_host.store().messageSize(m_user, *id, this,
                               whileOpen([this, id = *id](std::optional<qint64> size) {
                                   if (size) {
                                       m_selected = id;
                                       m_selectedSize = *size;
                                       write(FoundAnswer);
                                       log(QStringLiteral("retrieve of message %1").arg(id));
                                   } else {
                                       write(NotFoundAnswer);
                                       log(QStringLiteral("retrieve of a message that is not "
                                                          "there: %1")
                                               .arg(id));
                                   }
                                   resume();
                               }));
}

void ClientSession::sendSize()
{
    if (!m_selected) {
        // Answered without a store call, so nothing is held and no resume is needed.
        write(wire::encodeInt32(NoMessageSize));
        return;
    }
    // Asked again: the message may have gone since it was selected.
    m_host.store().messageSize(m_user, *m_selected, this,
                               whileOpen([this](std::optional<qint64> size) {
                                   if (!size) {
                                       log(QStringLiteral("message %1 went before its size was "
                                                          "sent")
                                               .arg(*m_selected));
                                       // Dropping the selection here makes a data request that
                                       // follows close the link instead of starting a body for a
                                       // message that has gone.
                                       m_selected.reset();
                                   } else {
                                       // sendBody streams by this figure, so it is kept equal to
                                       // the size the client is about to be told.
                                       m_selectedSize = *size;
                                   }
                                   write(wire::encodeInt32(size ? qint32(*size) : NoMessageSize));
                                   resume();
                               }));
}

void ClientSession::sendBody()
{
    if (!m_selected) {
        // Nothing to send: closing lets the client give up the download
        // instead of waiting for bytes that never come.
        closeLink(QStringLiteral("data asked for without a message"));
        return;
    }
    // Returns at once; the body goes out in pieces and ends in finishBody. Meanwhile isStreaming
    // makes holdsInput true, so no new retrieve can change m_selected before finishBody reads it.
    m_body.start(m_user, *m_selected, m_selectedSize);
}

void ClientSession::finishBody()
{
    // Only now, with its last byte handed to the network, does the message
    // count as retrieved.
    m_host.store().markRetrieved(*m_selected, nowSecs());
    serverMetrics().retrieved(m_selectedSize);
    log(QStringLiteral("sent message %1 (%2 bytes)").arg(*m_selected).arg(m_selectedSize));
    resume();
}

void ClientSession::sendRequest(const QByteArray& raw)
{
    const auto recipient = MailAddress::normalize(raw);
    if (!recipient) {
        log(QStringLiteral("send refused: unknown recipient %1").arg(MailAddress::forLog(raw)));
        // The link stays open after this refusal and the reader still expects a request, so the
        // client can try another recipient.
        write("Unknown recipient");
        return;
    }
    // The size is not known yet, so room is asked for the largest message allowed. finishUpload
    // asks again with the real size, since other uploads may have filled the disk by then.
    if (!m_host.hasDiskRoomFor(m_host.config().maxMessageBytes)) {
        log(QStringLiteral("send to %1 refused: the disk is down to its reserve").arg(*recipient));
        serverMetrics().refused("Server is short of disk space, try again later");
        write("U Server is short of disk space, try again later");
        return;
    }
    // Checks the limits before the client uploads anything. They are passed again to storeMessage,
    // because other sends may use up the room while this body is arriving.
    m_host.store().checkRecipient(
        *recipient, m_user, m_host.config().sendLimits(), nowSecs(), this,
        whileOpen([this, recipient = *recipient](RecipientCheck check) {
            switch (check) {
            case RecipientCheck::Unknown:
                log(QStringLiteral("send refused: unknown recipient %1").arg(recipient));
                write("Unknown recipient");
                break;
            case RecipientCheck::MailboxFull:
            case RecipientCheck::SenderQueueFull:
            case RecipientCheck::SenderTooFast:
                log(QStringLiteral("send to %1 refused: %2")
                        .arg(recipient, QString::fromLatin1(sendRefusal(check))));
                // The metric takes the reason without its two-character \"U \" lead: \"U Too many
                // messages sent, try again in a minute\" is counted as \"Too many messages sent,
                // try again in a minute\".
                serverMetrics().refused(sendRefusal(check).mid(2));
                write(sendRefusal(check));
                break;
            case RecipientCheck::Failed:
                log(QStringLiteral("send to %1 refused: store failed").arg(recipient));
                serverMetrics().refused("Server busy, try again later");
                write("U Server busy, try again later");
                break;
            case RecipientCheck::Accepted:
                // The sealed-only rule is applied to keyed links alone. This return skips the
                // resume below, leaving checkSealedOnly to carry the conversation on.
                if (m_host.config().sealedOnly && m_link.clientKey())
                    return checkSealedOnly(recipient);
                acceptRecipient(recipient, false);
                break;
            }
            resume();
        }));
}

void ClientSession::acceptRecipient(const QString& recipient, bool mustBeSealed)
{
    // The recipient and the sealing rule are fixed here for the whole upload; finishUpload relies
    // on both after the last byte. The reader is switched before \"G\" goes out, so the next bytes
    // are read as a size and not as a new request.
    m_recipient = recipient;
    m_uploadMustBeSealed = mustBeSealed;
    m_reader.expectUploadSize();
    write("G");
}

QByteArray ClientSession::sendRefusal(RecipientCheck check)
{
    switch (check) {
    case RecipientCheck::MailboxFull:
        return "U Recipient's mailbox is full";
    case RecipientCheck::SenderQueueFull:
        return "U Too many of your messages are waiting for this recipient";
    case RecipientCheck::SenderTooFast:
        return "U Too many messages sent, try again in a minute";
    // Covers the results with no text of their own, so a caller always gets a non-empty reason
    // starting with \"U \".
    default:
        return "U Server busy, try again later";
    }
}

void ClientSession::acceptSize(qint32 size)
{
    const qint32 cap = m_host.config().maxMessageBytes;
    // Zero and negative sizes are refused and the cap itself is allowed: with a cap of 1000, 1 and
    // 1000 pass while 0, -1 and 1001 close the link.
    if (size <= 0 || size > cap) {
        closeLink(QStringLiteral("message size %1 refused").arg(size),
                  QStringLiteral("Message size not accepted (1 to %1 bytes)").arg(cap).toLatin1());
        return;
    }
    // The slot is taken before any upload state is set, and no slot means no upload. From here
    // m_upload must stay set until finishUpload hands it on, as takeUploadBytes uses it without a
    // test.
    m_upload = UploadHold::take(m_host.uploads(), m_peerKey);
    if (!m_upload) {
        serverMetrics().refused("Server busy, try again later");
        closeLink(QStringLiteral("too many uploads from %1, upload refused").arg(m_peerKey),
                  "Server busy, try again later");
        return;
    }
    m_expected = size;
    m_data.clear();
    // The byte count and the stall timer start together, so the first period is judged only on
    // bytes of this upload.
    m_windowBytes = 0;
    m_reader.expectUploadBody(size);
    m_timeout.start(m_host.config().stallTimeoutMs);
    write("g");
}

// Each piece is charged before it is appended, so m_data never grows by bytes the budget has
// refused.
void ClientSession::takeUploadBytes(const QByteArray& bytes)
{
    // Memory is counted for bytes that have arrived, never for sizes announced.
    switch (m_upload->charge(bytes.size())) {
    case UploadBudget::Room::Taken:
        break;
    case UploadBudget::Room::ServerFull:
        closeLink(QStringLiteral("upload memory of the server full; upload dropped"));
        return;
    case UploadBudget::Room::AddressFull:
        closeLink(QStringLiteral("upload memory share of %1 full; upload dropped").arg(m_peerKey));
        return;
    }
    m_windowBytes += bytes.size();
    m_data += bytes;
    // The test is for equality, so the pieces must add up to exactly the announced size: for 1000
    // bytes arriving as 600 and 400, the first leaves 600 and waits, the second reaches 1000 and
    // finishes. The reader was given the same size in acceptSize.
    if (m_data.size() == m_expected) finishUpload();
}

void ClientSession::finishUpload()
{
    // Runs on the complete body, before the disk check and the store; true means the upload has
    // been refused and nothing more is to be done here.
    if (uploadRefusedUnsealed()) return;
    if (!m_host.hasDiskRoomFor(m_data.size())) {
        // No acknowledgment: the client would take any answer as one.
        m_data.clear();
        closeLink(QStringLiteral("upload for %1 dropped: the disk is down to its reserve")
                      .arg(m_recipient));
        return;
    }
    // Set by hand instead of through whileOpen, whose callback does nothing once the link is
    // closed; this one has work to do even then. Each path that finds the session alive must
    // therefore clear the flag itself.
    m_waiting = true;
    m_timeout.start(m_host.config().stallTimeoutMs);
    // Taken now because the call below moves the body out and leaves m_data empty; the callback
    // still needs the figure for its log lines and metrics.
    const qint64 size = m_data.size();
    // The body waits in the store's queue even after this link goes: its
    // memory and slot stay counted until the store is done with it, given
    // back here on its answer, or when the store drops the call. The answer
    // comes to the server, not to this link: a message stored after its
    // sender went is still announced to the recipient's pager.
    QPointer<ClientSession> self(this);
    // The callback reaches the host through this reference and not through the session, which may
    // be destroyed by then. For the same reason it carries its own copies of recipient and sender.
    SessionHost& host = m_host;
    m_host.store().storeMessage(
        m_recipient, m_user, std::exchange(m_data, {}), nowSecs(), m_host.config().sendLimits(),
        m_host.lastingContext(),
        [self, &host, recipient = m_recipient, sender = m_user, size,
         upload = std::exchange(m_upload, {})](std::optional<StoredMessage> stored) {
            // Comes first so that every outcome, stored, refused or failed, gives the memory and
            // slot back before any return.
            upload->release();
            // Over a bound that other sends, under way at the same time,
            // reached first: nothing stored, and no acknowledgment.
            if (stored && stored->refusal != RecipientCheck::Accepted) {
                serverMetrics().uploadFailed();
                qCInfo(lcServer).noquote()
                    << QStringLiteral("message for %1 from %2 (%3 bytes) not stored: %4")
                           .arg(recipient, sender)
                           .arg(size)
                           .arg(QString::fromLatin1(sendRefusal(stored->refusal)));
                // A null self means the session object is gone; a Closed phase means it still
                // exists but its link has ended. Both are tested before the link is used.
                if (!self) return;
                self->m_waiting = false;
                if (self->m_phase != Phase::Closed)
                    self->closeLink(QStringLiteral("message over the send limits"));
                return;
            }
            stored ? serverMetrics().uploadStored(size) : serverMetrics().uploadFailed();
            // A pager that is on gets the notice; the mail service is told only when there is
            // none, so one message does not cause both.
            if (stored && stored->recipientPager)
                host.noticeNewMail(recipient, *stored->recipientPager, sender);
            else if (stored && host.addressMail())
                host.addressMail()->messageStored(recipient, sender);
            if (!self) {
                if (stored)
                    qCInfo(lcServer).noquote()
                        << QStringLiteral("stored message %1 for %2 from %3 (%4 bytes) after "
                                          "its sender left")
                               .arg(stored->id)
                               .arg(recipient, sender)
                               .arg(size);
                return;
            }
            self->m_waiting = false;
            if (self->m_phase == Phase::Closed) return;
            if (!stored) {
                // No acknowledgment: the client would take any answer as one.
                self->closeLink(QStringLiteral("store failed"));
                return;
            }
            // Written only once the store has confirmed the message, so a client that reads this
            // answer can count on it being kept. The resume that follows lets the link take its
            // next request.
            self->write(StoredAnswer);
            self->log(QStringLiteral("stored message %1 for %2 from %3 (%4 bytes)")
                          .arg(stored->id)
                          .arg(recipient, sender)
                          .arg(size));
            self->resume();
        });
}
