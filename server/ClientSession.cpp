#include "ClientSession.h"

#include "KeyAccess.h"
#include "MailAddress.h"
#include "MailServer.h"
#include "MessageLine.h"
#include "ServerLog.h"
#include "UploadHold.h"
#include "keys/Fingerprint.h"
#include "metrics/ServerMetrics.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {
qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}
} // namespace

ClientSession::ClientSession(QTcpSocket* socket, MailServer& server, int number)
    : QObject(&server), m_socket(socket), m_server(server), m_number(number),
      m_gatherTimer(server.timers(), [this] { onFieldComplete(); }),
      m_timeout(server.timers(), [this] { onTimeout(); })
{
    m_socket->setParent(this);
    m_peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    if (const auto* ssl = qobject_cast<const QSslSocket*>(socket); ssl && ssl->isEncrypted())
        m_key = keys::fingerprint(ssl->peerCertificate());
    m_peerKey = server.peerKeyOf(socket->peerAddress());
    // The system's own buffer for the link is kept small too: what a peer
    // does not read piles up there, outside the output budget, and would
    // grow to megabytes per link.
    m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                              server.config().bodyChunkBytes * 4);
    // Every answer and every body piece is written whole in one call, so
    // holding its last small segment back until the peer acknowledges the
    // rest (Nagle) only adds the peer's delayed acknowledgment, up to 40 ms,
    // to a download.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_gatherTimer.setInterval(server.config().gatherMs);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ClientSession::onBytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientSession::onDisconnected);
    log(QStringLiteral("connected"));
    armTimeout();
}

ClientSession::~ClientSession()
{
    releaseUpload();
    releaseOutput();
}

void ClientSession::abort()
{
    m_state = State::Closed;
    m_buffer.clear();
    m_socket->abort();
}

void ClientSession::drop(const QString& reason)
{
    log(QStringLiteral("dropped: %1").arg(reason));
    m_state = State::Closed;
#ifdef Q_OS_UNIX
    // A reset, not a close: a close would leave the unread bytes to the
    // system, which keeps trying to deliver them for minutes.
    const linger reset{1, 0};
    ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    m_socket->abort();
    onDisconnected(); // in case the socket had nothing left to report
}

void ClientSession::log(const QString& event) const
{
    qCInfo(lcServer).noquote() << QStringLiteral("#%1 %2").arg(m_number).arg(m_peer) << event;
}

void ClientSession::write(const QByteArray& bytes)
{
    m_socket->write(bytes);
}

void ClientSession::closeLink(const QString& reason, const QByteArray& lastWords)
{
    if (m_state == State::Closed) return;
    if (!lastWords.isEmpty()) write(lastWords);
    log(QStringLiteral("closing: %1").arg(reason));
    m_state = State::Closed;
    m_streaming = false;
    m_gatherTimer.stop();
    m_buffer.clear();
    releaseUpload();
    // Sends what is queued, then closes; a peer that reads nothing is
    // dropped by the time-out.
    m_timeout.start(m_server.config().stallTimeoutMs);
    m_socket->disconnectFromHost();
}

void ClientSession::answerAndEnd(const QByteArray& answer)
{
    // The peer closes the link once it has the answer (the pager does so
    // after a lookup); what it sends meanwhile is dropped unread, and the
    // link goes after the stall time at the latest.
    write(answer);
    m_state = State::Answered;
    m_timeout.start(m_server.config().stallTimeoutMs);
}

void ClientSession::onDisconnected()
{
    if (m_finished) return;
    m_finished = true;
    if (m_state != State::Closed) {
        if (m_state == State::AwaitData)
            log(QStringLiteral("peer closed during an upload; %1 of %2 bytes dropped")
                    .arg(m_data.size())
                    .arg(m_expected));
        else
            log(QStringLiteral("peer closed"));
    }
    m_state = State::Closed;
    m_streaming = false;
    m_timeout.stop();
    m_gatherTimer.stop();
    releaseUpload();
    releaseOutput();
    Q_EMIT finished();
}

void ClientSession::onTimeout()
{
    const auto& config = m_server.config();
    switch (m_state) {
    case State::Closed:
        return drop(QStringLiteral("the peer did not take the last answer"));
    case State::Answered:
        return drop(QStringLiteral("the peer did not close after the answer"));
    case State::AwaitData: {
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
    default:
        if (m_streaming || m_socket->bytesToWrite() > 0)
            drop(QStringLiteral("the peer does not read"));
        else
            closeLink(QStringLiteral("timed out"));
    }
}

void ClientSession::armTimeout()
{
    // An upload, a field or a line being gathered and an ended link keep
    // the timer they were given when they began: a trickle does not keep
    // them alive.
    switch (m_state) {
    case State::Closed:
    case State::Answered:
    case State::AwaitData:
    case State::Gather:
    case State::RetrieveLine:
    case State::SkipLine:
        return;
    default:
        break;
    }
    const auto& config = m_server.config();
    const bool idle = m_state == State::Ready && m_buffer.isEmpty() && !m_waiting && !m_streaming &&
                      m_socket->bytesToWrite() == 0;
    m_timeout.start(idle ? config.idleTimeoutMs : config.stallTimeoutMs);
}

void ClientSession::onReadyRead()
{
    if (m_state == State::Closed || m_state == State::Answered) {
        m_socket->readAll();
        return;
    }
    m_buffer += m_socket->readAll();
    if ((m_waiting || m_streaming) && m_buffer.size() > MaxHeldInputBytes) {
        closeLink(QStringLiteral("more than %1 bytes sent while a request is served")
                      .arg(MaxHeldInputBytes));
        return;
    }
    process();
    // Input is no progress for a peer that leaves its answers unread.
    if (!m_streaming && m_socket->bytesToWrite() == 0) armTimeout();
}

void ClientSession::onBytesWritten()
{
    releaseWrittenOutput();
    if (m_state == State::Closed || m_state == State::Answered) return;
    armTimeout(); // the peer reads
    pumpBody();
}

void ClientSession::resume()
{
    process();
    armTimeout();
}

void ClientSession::process()
{
    while (!m_buffer.isEmpty() && !m_waiting && !m_streaming) {
        switch (m_state) {
        case State::First: {
            const char c = m_buffer.front();
            m_buffer.remove(0, 1);
            if (c == 'L')
                startGather(Field::Login);
            else if (c == 'P')
                startGather(Field::Lookup);
            else if (c == 'l')
                startGather(Field::PagerOff);
            else
                closeLink(QStringLiteral("unknown first request"));
            break;
        }
        case State::Gather:
            if (m_fieldTooLong || m_buffer.size() > MaxFieldBytes) {
                // The rest of the field is dropped; it is answered once the
                // link is quiet, as any field.
                m_fieldTooLong = true;
                m_buffer.clear();
            }
            m_gatherTimer.start(); // complete once the link is quiet
            return;
        case State::Ready: {
            const char c = m_buffer.front();
            m_buffer.remove(0, 1);
            handleRequest(c);
            break;
        }
        case State::RetrieveLine: {
            const qsizetype lf = m_buffer.indexOf('\n');
            if (lf < 0) {
                if (m_buffer.size() > MaxFieldBytes) {
                    m_buffer.clear();
                    m_selected.reset();
                    m_state = State::SkipLine;
                    write(NotFoundAnswer);
                    log(QStringLiteral("retrieve line longer than %1 bytes").arg(MaxFieldBytes));
                }
                return;
            }
            const QByteArray line = m_buffer.left(lf + 1);
            m_buffer.remove(0, lf + 1);
            m_state = State::Ready;
            selectMessage(line);
            break;
        }
        case State::SkipLine: {
            const qsizetype lf = m_buffer.indexOf('\n');
            m_buffer.remove(0, lf < 0 ? m_buffer.size() : lf + 1);
            if (lf >= 0) m_state = State::Ready;
            break;
        }
        case State::AwaitSize: {
            if (m_buffer.size() < 4) return;
            const qint32 size = wire::decodeInt32(m_buffer.left(4));
            m_buffer.remove(0, 4);
            acceptSize(size);
            break;
        }
        case State::AwaitData:
            takeUploadBytes();
            break;
        case State::Answered:
        case State::Closed:
            m_buffer.clear();
            return;
        }
    }
}

void ClientSession::startGather(Field field)
{
    m_field = field;
    m_fieldTooLong = false;
    m_state = State::Gather;
    m_gatherTimer.start();
    m_timeout.start(m_server.config().stallTimeoutMs);
}

void ClientSession::onFieldComplete()
{
    if (m_state != State::Gather) return;
    if (m_fieldTooLong) {
        refuseOverlongField();
        return;
    }
    const QByteArray raw = m_buffer;
    m_buffer.clear();
    m_state = State::Ready;
    switch (m_field) {
    case Field::Login:
        login(raw);
        break;
    case Field::Lookup:
        lookup(raw);
        break;
    case Field::PagerOff:
        pagerOff(raw);
        break;
    case Field::Recipient:
        sendRequest(raw);
        break;
    }
    armTimeout();
}

void ClientSession::refuseOverlongField()
{
    log(QStringLiteral("request longer than %1 bytes refused").arg(MaxFieldBytes));
    switch (m_field) {
    case Field::Login:
        refuseLogin("Address not accepted by this server");
        break;
    case Field::Lookup:
        answerAndEnd("Address not accepted by this server");
        break;
    case Field::PagerOff:
        closeLink(QStringLiteral("pager off refused: address not accepted"));
        break;
    case Field::Recipient:
        // The client shows "Recipient Is Unknown" and may send again.
        m_state = State::Ready;
        write("U Recipient address not accepted");
        armTimeout();
        break;
    }
}

void ClientSession::handleRequest(char c)
{
    // A peer that asks and asks but never reads would make the answers
    // pile up here.
    if (m_socket->bytesToWrite() > MaxUnreadAnswerBytes)
        return drop(QStringLiteral("the peer does not read its answers"));
    switch (c) {
    case 'R':
        m_state = State::RetrieveLine;
        m_timeout.start(m_server.config().stallTimeoutMs);
        break;
    case 'G':
        sendSize();
        break;
    case 'g':
        sendBody();
        break;
    case 'S':
        startGather(Field::Recipient);
        break;
    case 'p':
        pagerOn();
        break;
    default:
        closeLink(QStringLiteral("unknown request"));
    }
}

void ClientSession::login(const QByteArray& raw)
{
    const auto address = MailAddress::normalize(raw);
    if (!address) {
        log(QStringLiteral("login refused: address not accepted: %1")
                .arg(MailAddress::forLog(raw)));
        serverMetrics().login("refused");
        refuseLogin("Address not accepted by this server");
        return;
    }
    if (!m_key) return admit(*address);
    // On a private link the key must own the address before anything of
    // the account is touched (logging in forgets the account's pager).
    m_waiting = true;
    KeyAccess::checkLogin(m_server.store(), m_server.config().closed, *address, *m_key, this,
                          [this, user = *address](KeyAccess::Refusal why) {
                              m_waiting = false;
                              if (m_state == State::Closed) return;
                              if (!why) return admit(user);
                              log(QStringLiteral("login refused: %1 with key %2: %3")
                                      .arg(user, m_key->left(16), QString::fromLatin1(*why)));
                              serverMetrics().login("refused");
                              refuseLogin(why->constData());
                          });
}

void ClientSession::admit(const QString& address)
{
    m_waiting = true;
    const auto& config = m_server.config();
    m_server.store().logIn(
        address, !config.closed, wire::MaxMessageLines, nowSecs(),
        NewAccountLimit{m_peerKey, config.newAccountsPerAddress}, this,
        [this, user = address](LoginResult result) {
            m_waiting = false;
            if (m_state == State::Closed) return;
            switch (result.status) {
            case LoginResult::Status::NotAdmitted:
                log(QStringLiteral("login refused: %1 not admitted").arg(user));
                serverMetrics().login("not-admitted");
                refuseLogin("Address not admitted by this server");
                return;
            case LoginResult::Status::TooManyNewAccounts:
                log(QStringLiteral("login refused: %1 would be one more new account from %2 this "
                                   "hour")
                        .arg(user, m_peerKey));
                serverMetrics().login("too-many-new-accounts");
                refuseLogin("Too many new accounts from your address, try again later");
                return;
            case LoginResult::Status::Failed:
                log(QStringLiteral("login of %1 refused: store failed").arg(user));
                serverMetrics().login("store-failed");
                refuseLogin("Server busy, try again later");
                return;
            case LoginResult::Status::Admitted:
                break;
            }
            serverMetrics().login("admitted");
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
        });
}

void ClientSession::refuseLogin(const char* reason)
{
    // The client takes any first answer as the login reply; one line tells
    // the user why, and the link takes no further request.
    serverMetrics().refused(reason);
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
    if (!m_key) return lookupFor(*own, *target);
    // On a private link only the key that owns an address looks up for it;
    // a key that owns nothing looks no one up.
    m_waiting = true;
    KeyAccess::checkOwner(
        m_server.store(), *own, *m_key, this,
        [this, own = *own, target = *target](std::optional<bool> owner) {
            m_waiting = false;
            if (m_state == State::Closed) return;
            if (!owner) return answerAndEnd("Server busy, try again later");
            if (*owner) return lookupFor(own, target);
            log(QStringLiteral("lookup refused: the key does not own %1").arg(own));
            answerAndEnd("Lookup refused: your key does not own that address");
        });
}

void ClientSession::lookupFor(const QString& own, const QString& target)
{
    if (!m_server.config().closed) return answerLookup(own, target);
    m_waiting = true;
    m_server.store().hasAccount(own, this, [this, own, target](auto admitted) {
        m_waiting = false;
        if (m_state == State::Closed) return;
        if (!admitted) {
            answerAndEnd("Server busy, try again later");
        } else if (!*admitted) {
            log(QStringLiteral("lookup refused: %1 not admitted").arg(own));
            answerAndEnd("Not admitted by this server");
        } else {
            answerLookup(own, target);
        }
    });
}

void ClientSession::answerLookup(const QString& own, const QString& target)
{
    if (!m_server.admitLookup(m_key.value_or(QString()), m_peerKey, target)) {
        log(QStringLiteral("lookup by %1 of %2 refused: too many lookups").arg(own, target));
        answerAndEnd("Too many lookups, try again later");
        return;
    }
    m_waiting = true;
    m_server.store().pagerOf(target, this, [this, own, target](PagerLookup found) {
        m_waiting = false;
        if (m_state == State::Closed) return;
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
    });
}

void ClientSession::pagerOff(const QByteArray& raw)
{
    const auto address = MailAddress::normalize(raw);
    if (!address) return closeLink(QStringLiteral("pager off refused: address not accepted"));
    if (!m_key) return pagerOffFor(*address);
    m_waiting = true;
    KeyAccess::checkOwner(
        m_server.store(), *address, *m_key, this,
        [this, address = *address](std::optional<bool> owner) {
            m_waiting = false;
            if (m_state == State::Closed) return;
            if (owner && *owner) return pagerOffFor(address);
            closeLink(
                owner ? QStringLiteral("pager off refused: the key does not own %1").arg(address)
                      : QStringLiteral("pager off refused: store failed"));
        });
}

void ClientSession::pagerOffFor(const QString& address)
{
    m_server.store().clearPager(address);
    closeLink(QStringLiteral("pager off for %1").arg(address));
}

void ClientSession::pagerOn()
{
    bool isV4 = false;
    const quint32 v4 = m_socket->peerAddress().toIPv4Address(&isV4);
    if (!isV4) {
        closeLink(QStringLiteral("pager on refused for %1: not an IPv4 peer").arg(m_user));
        return;
    }
    const QString ip = QHostAddress(v4).toString();
    m_server.store().setPager(m_user, ip);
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
    m_waiting = true;
    m_server.store().messageSize(m_user, *id, this, [this, id = *id](std::optional<qint64> size) {
        m_waiting = false;
        if (m_state == State::Closed) return;
        if (size) {
            m_selected = id;
            m_selectedSize = *size;
            write(FoundAnswer);
            log(QStringLiteral("retrieve of message %1").arg(id));
        } else {
            write(NotFoundAnswer);
            log(QStringLiteral("retrieve of a message that is not there: %1").arg(id));
        }
        resume();
    });
}

void ClientSession::sendSize()
{
    if (!m_selected) {
        write(wire::encodeInt32(NoMessageSize));
        return;
    }
    // Asked again: the message may have gone since it was selected.
    m_waiting = true;
    m_server.store().messageSize(m_user, *m_selected, this, [this](std::optional<qint64> size) {
        m_waiting = false;
        if (m_state == State::Closed) return;
        if (!size) {
            log(QStringLiteral("message %1 went before its size was sent").arg(*m_selected));
            m_selected.reset();
        } else {
            m_selectedSize = *size;
        }
        write(wire::encodeInt32(size ? qint32(*size) : NoMessageSize));
        resume();
    });
}

void ClientSession::sendBody()
{
    if (!m_selected) {
        // Nothing to send: closing lets the client give up the download
        // instead of waiting for bytes that never come.
        closeLink(QStringLiteral("data asked for without a message"));
        return;
    }
    m_streaming = true;
    m_streamed = 0;
    pumpBody();
}

void ClientSession::pumpBody()
{
    if (!m_streaming || m_readingPiece || m_state == State::Closed) return;
    if (m_streamed == m_selectedSize) {
        if (m_socket->bytesToWrite() == 0) finishBody();
        return; // onBytesWritten comes back once the last byte is out
    }
    const qint64 chunk = m_server.config().bodyChunkBytes;
    if (m_socket->bytesToWrite() >= chunk) return;
    const qint64 length = qMin(chunk, m_selectedSize - m_streamed);
    if (!m_server.chargeOutput(length, this)) {
        // Waiting for room that other links hold is no stall of this peer's.
        if (m_socket->bytesToWrite() == 0) m_timeout.stop();
        return; // resumeOutput() comes
    }
    m_outputCharged += length;
    m_outputReading = length;
    m_readingPiece = true;
    m_server.store().readBody(
        m_user, *m_selected, m_streamed, length, this,
        [this, length](std::optional<QByteArray> piece) {
            m_readingPiece = false;
            m_outputReading = 0;
            if (m_state == State::Closed || !m_streaming) return releaseWrittenOutput();
            if (!piece || piece->size() != length) {
                closeLink(QStringLiteral("message %1 went while it was sent").arg(*m_selected));
                return;
            }
            m_streamed += length;
            write(*piece);
            pumpBody();
        });
}

void ClientSession::finishBody()
{
    // Only now, with its last byte handed to the network, does the message
    // count as retrieved.
    m_streaming = false;
    m_server.store().markRetrieved(*m_selected, nowSecs());
    serverMetrics().retrieved(m_selectedSize);
    log(QStringLiteral("sent message %1 (%2 bytes)").arg(*m_selected).arg(m_selectedSize));
    resume();
}

void ClientSession::resumeOutput()
{
    armTimeout();
    pumpBody();
}

void ClientSession::releaseWrittenOutput()
{
    // Of the body bytes queued, those no longer in the socket's buffer are out.
    const qint64 queued = m_outputCharged - m_outputReading;
    const qint64 written = queued - qMin(queued, m_socket->bytesToWrite());
    if (written <= 0) return;
    m_outputCharged -= written;
    m_server.releaseOutput(written);
}

void ClientSession::releaseOutput()
{
    if (m_outputCharged > 0) m_server.releaseOutput(std::exchange(m_outputCharged, 0));
    m_outputReading = 0;
}

void ClientSession::sendRequest(const QByteArray& raw)
{
    const auto recipient = MailAddress::normalize(raw);
    if (!recipient) {
        log(QStringLiteral("send refused: unknown recipient %1").arg(MailAddress::forLog(raw)));
        write("Unknown recipient");
        return;
    }
    if (!m_server.hasDiskRoomFor(m_server.config().maxMessageBytes)) {
        log(QStringLiteral("send to %1 refused: the disk is down to its reserve").arg(*recipient));
        serverMetrics().refused("Server is short of disk space, try again later");
        write("U Server is short of disk space, try again later");
        return;
    }
    m_waiting = true;
    m_server.store().checkRecipient(
        *recipient, m_user, m_server.config().sendLimits(), nowSecs(), this,
        [this, recipient = *recipient](RecipientCheck check) {
            m_waiting = false;
            if (m_state == State::Closed) return;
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
                serverMetrics().refused(sendRefusal(check).mid(2));
                write(sendRefusal(check));
                break;
            case RecipientCheck::Failed:
                log(QStringLiteral("send to %1 refused: store failed").arg(recipient));
                serverMetrics().refused("Server busy, try again later");
                write("U Server busy, try again later");
                break;
            case RecipientCheck::Accepted:
                m_recipient = recipient;
                m_state = State::AwaitSize;
                write("G");
                break;
            }
            resume();
        });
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
    default:
        return "U Server busy, try again later";
    }
}

void ClientSession::acceptSize(qint32 size)
{
    const qint32 cap = m_server.config().maxMessageBytes;
    if (size <= 0 || size > cap) {
        closeLink(QStringLiteral("message size %1 refused").arg(size),
                  QStringLiteral("Message size not accepted (1 to %1 bytes)").arg(cap).toLatin1());
        return;
    }
    m_upload = UploadHold::take(m_server, m_peerKey);
    if (!m_upload) {
        serverMetrics().refused("Server busy, try again later");
        closeLink(QStringLiteral("too many uploads from %1, upload refused").arg(m_peerKey),
                  "Server busy, try again later");
        return;
    }
    m_expected = size;
    m_data.clear();
    m_windowBytes = 0;
    m_state = State::AwaitData;
    m_timeout.start(m_server.config().stallTimeoutMs);
    write("g");
}

void ClientSession::takeUploadBytes()
{
    const qsizetype take = qMin<qint64>(m_expected - m_data.size(), m_buffer.size());
    // Memory is counted for bytes that have arrived, never for sizes announced.
    switch (m_upload->charge(take)) {
    case MailServer::UploadRoom::Taken:
        break;
    case MailServer::UploadRoom::ServerFull:
        closeLink(QStringLiteral("upload memory of the server full; upload dropped"));
        return;
    case MailServer::UploadRoom::AddressFull:
        closeLink(QStringLiteral("upload memory share of %1 full; upload dropped").arg(m_peerKey));
        return;
    }
    m_windowBytes += take;
    m_data += m_buffer.left(take);
    m_buffer.remove(0, take);
    if (m_data.size() == m_expected) finishUpload();
}

void ClientSession::finishUpload()
{
    if (!m_server.hasDiskRoomFor(m_data.size())) {
        // No acknowledgment: the client would take any answer as one.
        m_data.clear();
        closeLink(QStringLiteral("upload for %1 dropped: the disk is down to its reserve")
                      .arg(m_recipient));
        return;
    }
    m_state = State::Ready;
    m_waiting = true;
    m_timeout.start(m_server.config().stallTimeoutMs);
    const qint64 size = m_data.size();
    // The body waits in the store's queue even after this link goes: its
    // memory and slot stay counted until the store is done with it, given
    // back here on its answer, or when the store drops the call. The answer
    // comes to the server, not to this link: a message stored after its
    // sender went is still announced to the recipient's pager.
    QPointer<ClientSession> self(this);
    MailServer& server = m_server;
    m_server.store().storeMessage(
        m_recipient, m_user, std::exchange(m_data, {}), nowSecs(), m_server.config().sendLimits(),
        &m_server,
        [self, &server, recipient = m_recipient, sender = m_user, size,
         upload = std::exchange(m_upload, {})](std::optional<StoredMessage> stored) {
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
                if (!self || self->m_state == State::Closed) return;
                self->m_waiting = false;
                self->closeLink(QStringLiteral("message over the send limits"));
                return;
            }
            stored ? serverMetrics().uploadStored(size) : serverMetrics().uploadFailed();
            if (stored && stored->recipientPager)
                server.noticeNewMail(recipient, *stored->recipientPager, sender);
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
            if (self->m_state == State::Closed) return;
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

void ClientSession::releaseUpload()
{
    m_upload.reset();
}
