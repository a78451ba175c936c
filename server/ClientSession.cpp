#include "ClientSession.h"

#include "KeyAccess.h"
#include "MailAddress.h"
#include "MessageLine.h"
#include "MessageStore.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "UploadBudget.h"
#include "UploadHold.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QHostAddress>
#include <QPointer>

namespace {
qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}
} // namespace

ClientSession::ClientSession(QTcpSocket* socket, SessionHost& host, int number, QObject* parent)
    : QObject(parent), m_host(host),
      m_link(socket, this, host.config().bodyChunkBytes * 4,
             {[this] { onReadable(); }, [this] { onWritten(); }, [this] { onClosed(); }}),
      m_number(number), m_timeout(host.timers(), [this] { onTimeout(); }),
      m_reader(host.timers(), host.config().gatherMs, *this),
      m_body(m_link, host.store(), host.output(), host.config().bodyChunkBytes, this,
             {[this] { finishBody(); },
              [this] {
                  closeLink(QStringLiteral("message %1 went while it was sent").arg(*m_selected));
              },
              // Waiting for room that other links hold is no stall of this peer's.
              [this] { m_timeout.stop(); }, [this] { resumeOutput(); }})
{
    m_peer = m_link.peerForLog();
    m_peerKey = host.peerKeyOf(m_link.peerAddress());
    log(QStringLiteral("connected"));
    armTimeout();
}

ClientSession::~ClientSession()
{
    m_upload.reset();
    m_body.releaseAll();
}

void ClientSession::abort()
{
    m_phase = Phase::Closed;
    m_reader.stop();
    m_link.abort();
}

void ClientSession::drop(const QString& reason)
{
    log(QStringLiteral("dropped: %1").arg(reason));
    m_phase = Phase::Closed;
    m_reader.stop();
    m_link.reset();
    onClosed(); // in case the socket had nothing left to report
}

void ClientSession::log(const QString& event) const
{
    qCInfo(lcServer).noquote() << QStringLiteral("#%1 %2").arg(m_number).arg(m_peer) << event;
}

void ClientSession::closeLink(const QString& reason, const QByteArray& lastWords)
{
    if (m_phase == Phase::Closed) return;
    if (!lastWords.isEmpty()) write(lastWords);
    log(QStringLiteral("closing: %1").arg(reason));
    m_phase = Phase::Closed;
    m_body.cancel();
    m_reader.stop();
    m_upload.reset();
    // Sends what is queued, then closes; a peer that reads nothing is
    // dropped by the time-out.
    m_timeout.start(m_host.config().stallTimeoutMs);
    m_link.closeAfterWrites();
}

void ClientSession::answerAndEnd(const QByteArray& answer)
{
    // The peer closes the link once it has the answer (the pager does so
    // after a lookup); what it sends meanwhile is dropped unread, and the
    // link goes after the stall time at the latest.
    write(answer);
    m_phase = Phase::Answered;
    m_reader.stop();
    m_timeout.start(m_host.config().stallTimeoutMs);
}

void ClientSession::onClosed()
{
    if (m_finished) return;
    m_finished = true;
    if (m_phase != Phase::Closed) {
        if (m_reader.stage() == RequestReader::Stage::AwaitData)
            log(QStringLiteral("peer closed during an upload; %1 of %2 bytes dropped")
                    .arg(m_data.size())
                    .arg(m_expected));
        else
            log(QStringLiteral("peer closed"));
    }
    m_phase = Phase::Closed;
    m_reader.stop();
    m_body.cancel();
    m_timeout.stop();
    m_upload.reset();
    m_body.releaseAll();
    Q_EMIT finished();
}

void ClientSession::onTimeout()
{
    const auto& config = m_host.config();
    if (m_phase == Phase::Closed)
        return drop(QStringLiteral("the peer did not take the last answer"));
    if (m_phase == Phase::Answered)
        return drop(QStringLiteral("the peer did not close after the answer"));
    if (m_reader.stage() == RequestReader::Stage::AwaitData) {
        // A trickle is a stall: each stall time must bring its share of bytes.
        const qint64 due = qint64(config.minUploadRate) * config.stallTimeoutMs / 1000;
        if (m_windowBytes >= due) {
            m_windowBytes = 0;
            m_timeout.start(config.stallTimeoutMs);
            return;
        }
        // No text: a client still sending would take it for the acknowledgment.
        closeLink(QStringLiteral("upload too slow: %1 bytes in %2 ms")
                      .arg(m_windowBytes)
                      .arg(config.stallTimeoutMs));
        return;
    }
    if (m_body.isStreaming() || m_link.bytesToWrite() > 0)
        drop(QStringLiteral("the peer does not read"));
    else
        closeLink(QStringLiteral("timed out"));
}

void ClientSession::armTimeout()
{
    // An upload, a field or a line being gathered and an ended link keep
    // the timer they were given when they began: a trickle does not keep
    // them alive.
    if (m_phase != Phase::Open) return;
    switch (m_reader.stage()) {
    case RequestReader::Stage::AwaitData:
    case RequestReader::Stage::Gather:
    case RequestReader::Stage::RetrieveLine:
    case RequestReader::Stage::SkipLine:
        return;
    default:
        break;
    }
    const auto& config = m_host.config();
    const bool idle = m_reader.stage() == RequestReader::Stage::Ready &&
                      m_reader.heldBytes() == 0 && !m_waiting && !m_body.isStreaming() &&
                      m_link.bytesToWrite() == 0;
    m_timeout.start(idle ? config.idleTimeoutMs : config.stallTimeoutMs);
}

void ClientSession::onReadable()
{
    if (m_phase != Phase::Open) {
        m_link.readAll();
        return;
    }
    m_reader.append(m_link.readAll());
    if (holdsInput() && m_reader.heldBytes() > MaxHeldInputBytes) {
        closeLink(QStringLiteral("more than %1 bytes sent while a request is served")
                      .arg(MaxHeldInputBytes));
        return;
    }
    m_reader.read();
    // Input is no progress for a peer that leaves its answers unread.
    if (!m_body.isStreaming() && m_link.bytesToWrite() == 0) armTimeout();
}

void ClientSession::onWritten()
{
    m_body.releaseWritten();
    if (m_phase != Phase::Open) return;
    armTimeout(); // the peer reads
    m_body.pump();
}

void ClientSession::resumeOutput()
{
    armTimeout();
    m_body.pump();
}

void ClientSession::resume()
{
    m_reader.read();
    armTimeout();
}

bool ClientSession::admitsRequest()
{
    // A peer that asks and asks but never reads would make the answers
    // pile up here.
    if (m_link.bytesToWrite() <= MaxUnreadAnswerBytes) return true;
    drop(QStringLiteral("the peer does not read its answers"));
    return false;
}

void ClientSession::frameBegun()
{
    m_timeout.start(m_host.config().stallTimeoutMs);
}

void ClientSession::handle(const Request& request)
{
    switch (request.kind) {
    case Request::Kind::Login:
        login(request.bytes);
        return armTimeout();
    case Request::Kind::Lookup:
        lookup(request.bytes);
        return armTimeout();
    case Request::Kind::PagerOff:
        pagerOff(request.bytes);
        return armTimeout();
    case Request::Kind::Send:
        sendRequest(request.bytes);
        return armTimeout();
    case Request::Kind::FieldTooLong:
        return refuseOverlongField(request.field);
    case Request::Kind::Retrieve:
        return selectMessage(request.bytes);
    case Request::Kind::RetrieveLineTooLong:
        m_selected.reset();
        write(NotFoundAnswer);
        log(QStringLiteral("retrieve line longer than %1 bytes").arg(MaxFieldBytes));
        return;
    case Request::Kind::Size:
        return sendSize();
    case Request::Kind::Body:
        return sendBody();
    case Request::Kind::PagerOn:
        return pagerOn();
    case Request::Kind::UploadSize:
        return acceptSize(request.size);
    case Request::Kind::UploadBytes:
        return takeUploadBytes(request.bytes);
    case Request::Kind::UnknownFirst:
        return closeLink(QStringLiteral("unknown first request"));
    case Request::Kind::Unknown:
        return closeLink(QStringLiteral("unknown request"));
    }
}

void ClientSession::refuseOverlongField(Request::Field field)
{
    log(QStringLiteral("request longer than %1 bytes refused").arg(MaxFieldBytes));
    switch (field) {
    case Request::Field::Login:
        refuseLogin("Address not accepted by this server");
        break;
    case Request::Field::Lookup:
        answerAndEnd("Address not accepted by this server");
        break;
    case Request::Field::PagerOff:
        closeLink(QStringLiteral("pager off refused: address not accepted"));
        break;
    case Request::Field::Recipient:
        // The client shows "Recipient Is Unknown" and may send again.
        write("U Recipient address not accepted");
        armTimeout();
        break;
    }
}

void ClientSession::login(const QByteArray& raw)
{
    const auto address = MailAddress::normalize(raw);
    if (!address) {
        log(QStringLiteral("login refused: address not accepted: %1")
                .arg(MailAddress::forLog(raw)));
        refuseLogin("Address not accepted by this server");
        return;
    }
    const auto& key = m_link.clientKey();
    if (!key) return admit(*address);
    // On a private link the key must own the address before anything of
    // the account is touched (logging in forgets the account's pager).
    KeyAccess::checkLogin(
        m_host.store(), m_host.config().closed, *address, *key, this,
        whileOpen([this, user = *address](KeyAccess::Refusal why) {
            if (!why) return admit(user);
            log(QStringLiteral("login refused: %1 with key %2: %3")
                    .arg(user, m_link.clientKey()->left(16), QString::fromLatin1(*why)));
            refuseLogin(why->constData());
        }));
}

void ClientSession::admit(const QString& address)
{
    m_host.store().logIn(
        address, !m_host.config().closed, wire::MaxMessageLines, nowSecs(), this,
        whileOpen([this, user = address](LoginResult result) {
            switch (result.status) {
            case LoginResult::Status::NotAdmitted:
                log(QStringLiteral("login refused: %1 not admitted").arg(user));
                refuseLogin("Address not admitted by this server");
                return;
            case LoginResult::Status::Failed:
                log(QStringLiteral("login of %1 refused: store failed").arg(user));
                refuseLogin("Server busy, try again later");
                return;
            case LoginResult::Status::Admitted:
                break;
            }
            m_user = user;
            const auto& list = result.messages;
            QByteArray reply =
                QByteArray::number(list.size()).rightJustified(wire::LeadFieldLength, ' ');
            if (list.isEmpty()) reply += wire::NoMessagesMarker;
            for (const MessageInfo& m : list)
                reply += MessageLine::format(m.id, m.sender, m.receivedSecs, m.size);
            write(reply);
            log(QStringLiteral("login %1, %2 message(s) listed").arg(m_user).arg(list.size()));
            resume();
        }));
}

void ClientSession::refuseLogin(const char* reason)
{
    // The client takes any first answer as the login reply; one line tells
    // the user why, and the link takes no further request.
    answerAndEnd(QByteArray(wire::RefusedLeadField) + reason + "\r\n");
}

void ClientSession::lookup(const QByteArray& raw)
{
    const qsizetype space = raw.indexOf(' ');
    const auto own = MailAddress::normalize(raw.left(space < 0 ? 0 : space));
    const auto target = MailAddress::normalize(space < 0 ? QByteArray() : raw.mid(space + 1));
    if (!own || !target) {
        log(QStringLiteral("lookup refused: address not accepted: %1")
                .arg(MailAddress::forLog(raw)));
        answerAndEnd("Address not accepted by this server");
        return;
    }
    const auto& key = m_link.clientKey();
    if (!key) return lookupFor(*own, *target);
    // On a private link only the key that owns an address looks up for it;
    // a key that owns nothing looks no one up.
    KeyAccess::checkOwner(
        m_host.store(), *own, *key, this,
        whileOpen([this, own = *own, target = *target](std::optional<bool> owner) {
            if (!owner) return answerAndEnd("Server busy, try again later");
            if (*owner) return lookupFor(own, target);
            log(QStringLiteral("lookup refused: the key does not own %1").arg(own));
            answerAndEnd("Lookup refused: your key does not own that address");
        }));
}

void ClientSession::lookupFor(const QString& own, const QString& target)
{
    if (!m_host.config().closed) return answerLookup(own, target);
    m_host.store().hasAccount(
        own, this, whileOpen([this, own, target](std::optional<bool> admitted) {
            if (!admitted) {
                answerAndEnd("Server busy, try again later");
            } else if (!*admitted) {
                log(QStringLiteral("lookup refused: %1 not admitted").arg(own));
                answerAndEnd("Not admitted by this server");
            } else {
                answerLookup(own, target);
            }
        }));
}

void ClientSession::answerLookup(const QString& own, const QString& target)
{
    m_host.store().pagerOf(
        target, this, whileOpen([this, own, target](PagerLookup found) {
            // A store that cannot tell is not taken for "not paging".
            if (found.failed) {
                log(QStringLiteral("lookup by %1 of %2 refused: store failed").arg(own, target));
                answerAndEnd("Server busy, try again later");
                return;
            }
            const std::optional<QString>& pager = found.address;
            log(QStringLiteral("lookup by %1 of %2: %3")
                    .arg(own, target, pager.value_or("not paging")));
            answerAndEnd(pager ? "P" + wire::toWire(*pager) : QByteArray("User is not paging"));
        }));
}

void ClientSession::pagerOff(const QByteArray& raw)
{
    const auto address = MailAddress::normalize(raw);
    if (!address) return closeLink(QStringLiteral("pager off refused: address not accepted"));
    const auto& key = m_link.clientKey();
    if (!key) return pagerOffFor(*address);
    KeyAccess::checkOwner(
        m_host.store(), *address, *key, this,
        whileOpen([this, address = *address](std::optional<bool> owner) {
            if (owner && *owner) return pagerOffFor(address);
            closeLink(
                owner ? QStringLiteral("pager off refused: the key does not own %1").arg(address)
                      : QStringLiteral("pager off refused: store failed"));
        }));
}

void ClientSession::pagerOffFor(const QString& address)
{
    m_host.store().clearPager(address);
    closeLink(QStringLiteral("pager off for %1").arg(address));
}

void ClientSession::pagerOn()
{
    bool isV4 = false;
    const quint32 v4 = m_link.peerAddress().toIPv4Address(&isV4);
    if (!isV4) {
        closeLink(QStringLiteral("pager on refused for %1: not an IPv4 peer").arg(m_user));
        return;
    }
    const QString ip = QHostAddress(v4).toString();
    m_host.store().setPager(m_user, ip);
    closeLink(QStringLiteral("pager on for %1 at %2").arg(m_user, ip));
}

void ClientSession::selectMessage(const QByteArray& line)
{
    m_selected.reset();
    const auto id = MessageLine::idOf(line);
    if (!id) {
        write(NotFoundAnswer);
        log(QStringLiteral("retrieve of an unknown line"));
        return;
    }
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
                                       m_selected.reset();
                                   } else {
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
    m_body.start(m_user, *m_selected, m_selectedSize);
}

void ClientSession::finishBody()
{
    // Only now, with its last byte handed to the network, does the message
    // count as retrieved.
    m_host.store().markRetrieved(*m_selected, nowSecs());
    log(QStringLiteral("sent message %1 (%2 bytes)").arg(*m_selected).arg(m_selectedSize));
    resume();
}

void ClientSession::sendRequest(const QByteArray& raw)
{
    const auto recipient = MailAddress::normalize(raw);
    if (!recipient) {
        log(QStringLiteral("send refused: unknown recipient %1").arg(MailAddress::forLog(raw)));
        write("Unknown recipient");
        return;
    }
    m_host.store().checkRecipient(
        *recipient, m_host.config().mailboxLimit, this,
        whileOpen([this, recipient = *recipient](RecipientCheck check) {
            switch (check) {
            case RecipientCheck::Unknown:
                log(QStringLiteral("send refused: unknown recipient %1").arg(recipient));
                write("Unknown recipient");
                break;
            case RecipientCheck::MailboxFull:
                log(QStringLiteral("send refused: mailbox of %1 is full").arg(recipient));
                write("U Recipient's mailbox is full");
                break;
            case RecipientCheck::Failed:
                log(QStringLiteral("send to %1 refused: store failed").arg(recipient));
                write("U Server busy, try again later");
                break;
            case RecipientCheck::Accepted:
                m_recipient = recipient;
                m_reader.expectUploadSize();
                write("G");
                break;
            }
            resume();
        }));
}

void ClientSession::acceptSize(qint32 size)
{
    const qint32 cap = m_host.config().maxMessageBytes;
    if (size <= 0 || size > cap) {
        closeLink(QStringLiteral("message size %1 refused").arg(size),
                  QStringLiteral("Message size not accepted (1 to %1 bytes)").arg(cap).toLatin1());
        return;
    }
    m_upload = UploadHold::take(m_host.uploads(), m_peerKey);
    if (!m_upload) {
        closeLink(QStringLiteral("too many uploads from %1, upload refused").arg(m_peerKey),
                  "Server busy, try again later");
        return;
    }
    m_expected = size;
    m_data.clear();
    m_windowBytes = 0;
    m_reader.expectUploadBody(size);
    m_timeout.start(m_host.config().stallTimeoutMs);
    write("g");
}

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
    if (m_data.size() == m_expected) finishUpload();
}

void ClientSession::finishUpload()
{
    m_waiting = true;
    m_timeout.start(m_host.config().stallTimeoutMs);
    const qint64 size = m_data.size();
    // The body waits in the store's queue even after this link goes: its
    // memory and slot stay counted until the store is done with it, given
    // back here on its answer, or when the store drops the call. The answer
    // comes to the server, not to this link: a message stored after its
    // sender went is still announced to the recipient's pager.
    QPointer<ClientSession> self(this);
    SessionHost& host = m_host;
    m_host.store().storeMessage(
        m_recipient, m_user, std::exchange(m_data, {}), nowSecs(), m_host.lastingContext(),
        [self, &host, recipient = m_recipient, sender = m_user, size,
         upload = std::exchange(m_upload, {})](std::optional<StoredMessage> stored) {
            upload->release();
            if (stored && stored->recipientPager)
                host.noticeNewMail(recipient, *stored->recipientPager, sender);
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
            self->write(StoredAnswer);
            self->log(QStringLiteral("stored message %1 for %2 from %3 (%4 bytes)")
                          .arg(stored->id)
                          .arg(recipient, sender)
                          .arg(size));
            self->resume();
        });
}
