#include "ClientSession.h"

#include "KeyAccess.h"
#include "ServerConfig.h"
#include "ServerLog.h"
#include "UploadHold.h"

#include <QDateTime>

qint64 ClientSession::nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

ClientSession::ClientSession(LinkTransport* socket, SessionHost& host, int number, QObject* parent)
    : QObject(parent), m_host(host), m_link(socket, this, host.config().bodyChunkBytes * 4),
      m_number(number), m_timeout(host.timers(), [this] { onTimeout(); }),
      m_reader(host.timers(), host.config().gatherMs, *this),
      m_body(m_link, host.store(), host.output(), host.config().bodyChunkBytes, this, *this)
{
    m_link.notify(this, &ClientSession::onReadable, &ClientSession::onWritten,
                  &ClientSession::onClosed);
    m_peer = m_link.peerForLog();
    m_peerKey = host.peerKeyOf(m_link.peerAddress());
    log(!m_link.clientKey()  ? QStringLiteral("connected")
        : m_link.isResumed() ? QStringLiteral("connected (TLS, resumed)")
                             : QStringLiteral("connected (TLS)"));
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

void ClientSession::bodyGone()
{
    closeLink(QStringLiteral("message %1 went while it was sent").arg(*m_selected));
}

void ClientSession::outputRoomAgain()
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
    if (m_link.bytesToWrite() > MaxUnreadAnswerBytes) {
        drop(QStringLiteral("the peer does not read its answers"));
        return false;
    }
    const std::optional<QString>& key = m_link.clientKey();
    if (!key || m_user.isEmpty() || std::exchange(m_bindingChecked, false)) return true;
    // The key that logged in must still own the address at every request:
    // the operator may have freed it (user rebind) and another key claimed
    // it since, on any server of the store.
    KeyAccess::checkOwner(
        m_host.store(), m_user, *key, this, whileOpen([this](std::optional<bool> owner) {
            if (!owner) return closeLink(QStringLiteral("store failed checking the key"));
            if (!*owner) return closeLink(QStringLiteral("the key no longer owns %1").arg(m_user));
            m_bindingChecked = true;
            resume();
        }));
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
    case Request::Kind::Publish:
        return publishRecord(request.bytes);
    case Request::Kind::Fetch:
        return fetchRecord(request.bytes);
    case Request::Kind::FramedOutOfBounds:
        return closeLink(QStringLiteral("sealing request of a length out of bounds"));
    case Request::Kind::UploadSize:
        return acceptSize(request.size);
    case Request::Kind::UploadBytes:
        return takeUploadBytes(request.bytes);
    case Request::Kind::TlsHandshake:
        // An answer, not a bare close: the client tells a server that does
        // not speak TLS from one that closed the link (a TLS server at its
        // limit) by it.
        return closeLink(QStringLiteral("a private (TLS) link to a plain server"),
                         QByteArray(PlainOnly));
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
