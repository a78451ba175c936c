#include "ClientSession.h"

#include "MailAddress.h"
#include "MailServer.h"
#include "MessageLine.h"
#include "ServerLog.h"
#include "keys/Fingerprint.h"
#include "wire/Wire.h"

#include <QDateTime>
#include <QHostAddress>
#include <QSslSocket>

namespace {
qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}
} // namespace

ClientSession::ClientSession(QTcpSocket* socket, MailServer& server, int number)
    : QObject(&server), m_socket(socket), m_server(server), m_number(number)
{
    m_socket->setParent(this);
    m_peer = QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
    if (const auto* ssl = qobject_cast<const QSslSocket*>(socket); ssl && ssl->isEncrypted())
        m_key = keys::fingerprint(ssl->peerCertificate());
    m_gatherTimer.setSingleShot(true);
    m_gatherTimer.setInterval(server.config().gatherMs);
    m_timeout.setSingleShot(true);
    connect(&m_gatherTimer, &QTimer::timeout, this, &ClientSession::onFieldComplete);
    connect(&m_timeout, &QTimer::timeout, this, &ClientSession::onTimeout);
    connect(m_socket, &QTcpSocket::readyRead, this, &ClientSession::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &ClientSession::onDisconnected);
    log(QStringLiteral("connected"));
    armTimeout();
}

ClientSession::~ClientSession()
{
    releaseUpload();
}

void ClientSession::abort()
{
    m_state = State::Closed;
    m_buffer.clear();
    m_socket->abort();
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
    m_gatherTimer.stop();
    m_buffer.clear();
    releaseUpload();
    // Sends what is queued, then closes; a peer that reads nothing is
    // dropped by the time-out.
    m_timeout.start(m_server.config().stallTimeoutMs);
    m_socket->disconnectFromHost();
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
    m_timeout.stop();
    m_gatherTimer.stop();
    releaseUpload();
    Q_EMIT finished();
}

void ClientSession::onTimeout()
{
    if (m_state == State::Closed) {
        m_socket->abort();
        onDisconnected(); // in case the socket had nothing left to report
        return;
    }
    closeLink(QStringLiteral("timed out"));
}

void ClientSession::armTimeout()
{
    if (m_state == State::Closed) return;
    const auto& config = m_server.config();
    const bool idle = m_state == State::Ready && m_buffer.isEmpty();
    m_timeout.start(idle ? config.idleTimeoutMs : config.stallTimeoutMs);
}

void ClientSession::onReadyRead()
{
    if (m_state == State::Closed) {
        m_socket->readAll();
        return;
    }
    m_buffer += m_socket->readAll();
    process();
    armTimeout();
}

void ClientSession::process()
{
    while (!m_buffer.isEmpty()) {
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
            if (m_buffer.size() > MaxFieldBytes) {
                m_buffer.clear();
                if (m_field == Field::Login) refuseLogin("Address not accepted by this server");
                closeLink(QStringLiteral("address longer than %1 bytes").arg(MaxFieldBytes),
                          m_field == Field::Recipient ? "U Recipient address not accepted" : "");
            } else {
                m_gatherTimer.start(); // complete once the link is quiet
            }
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
                if (m_buffer.size() > MaxFieldBytes)
                    closeLink(QStringLiteral("retrieve line too long"));
                return;
            }
            const QByteArray line = m_buffer.left(lf + 1);
            m_buffer.remove(0, lf + 1);
            m_state = State::Ready;
            selectMessage(line);
            break;
        }
        case State::AwaitSize: {
            if (m_buffer.size() < 4) return;
            const qint32 size = wire::decodeInt32(m_buffer.left(4));
            m_buffer.remove(0, 4);
            acceptSize(size);
            break;
        }
        case State::AwaitData: {
            const qsizetype take = qMin<qint64>(m_expected - m_data.size(), m_buffer.size());
            m_data += m_buffer.left(take);
            m_buffer.remove(0, take);
            if (m_data.size() == m_expected) finishUpload();
            break;
        }
        case State::Done:
            closeLink(QStringLiteral("data after the answer"));
            return;
        case State::Closed:
            m_buffer.clear();
            return;
        }
    }
}

void ClientSession::startGather(Field field)
{
    m_field = field;
    m_state = State::Gather;
    m_gatherTimer.start();
}

void ClientSession::onFieldComplete()
{
    if (m_state != State::Gather) return;
    const QByteArray raw = m_buffer;
    m_buffer.clear();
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

void ClientSession::handleRequest(char c)
{
    // A peer that asks and asks but never reads would make the answers
    // pile up here.
    if (m_socket->bytesToWrite() > m_server.config().maxMessageBytes) {
        log(QStringLiteral("dropped: peer does not read its answers"));
        abort();
        onDisconnected();
        return;
    }
    switch (c) {
    case 'R':
        m_state = State::RetrieveLine;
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
        refuseLogin("Address not accepted by this server");
        return;
    }
    MailStore& store = m_server.store();
    if (m_server.config().closed ? !store.hasAccount(*address)
                                 : !store.addAccount(*address, nowSecs())) {
        log(QStringLiteral("login refused: %1 not admitted").arg(*address));
        refuseLogin("Address not admitted by this server");
        return;
    }
    if (m_key) {
        if (const auto why = m_server.keyAccess().refusal(*address, *m_key)) {
            log(QStringLiteral("login refused: %1 with key %2: %3")
                    .arg(*address, m_key->left(16), QString::fromLatin1(*why)));
            refuseLogin(why->constData());
            return;
        }
    }
    m_user = *address;
    m_state = State::Ready;
    const auto list = store.messages(m_user, wire::MaxMessageLines);
    QByteArray reply = QByteArray::number(list.size()).rightJustified(wire::LeadFieldLength, ' ');
    if (list.isEmpty()) reply += wire::NoMessagesMarker;
    for (const MessageInfo& m : list)
        reply += MessageLine::format(m.id, m.sender, m.receivedSecs, m.size);
    write(reply);
    log(QStringLiteral("login %1, %2 message(s) listed").arg(m_user).arg(list.size()));
}

void ClientSession::refuseLogin(const char* reason)
{
    // The client takes any first answer as the login reply; one line tells
    // the user why, and the link takes no further request.
    write(QByteArray("REFUSED  ") + reason + "\r\n");
    m_state = State::Done;
}

void ClientSession::lookup(const QByteArray& raw)
{
    m_state = State::Done; // the pager closes the link after the reply
    const qsizetype space = raw.indexOf(' ');
    const auto own = MailAddress::normalize(raw.left(space < 0 ? 0 : space));
    const auto target = MailAddress::normalize(space < 0 ? QByteArray() : raw.mid(space + 1));
    MailStore& store = m_server.store();
    if (!own || !target) {
        log(QStringLiteral("lookup refused: address not accepted: %1")
                .arg(MailAddress::forLog(raw)));
        write("Address not accepted by this server");
        return;
    }
    if (m_server.config().closed && !store.hasAccount(*own)) {
        log(QStringLiteral("lookup refused: %1 not admitted").arg(*own));
        write("Not admitted by this server");
        return;
    }
    // On a private link only the key that owns an address looks up for it.
    if (m_key && !m_server.keyAccess().owns(*own, *m_key)) {
        log(QStringLiteral("lookup refused: the key does not own %1").arg(*own));
        write("Lookup refused: your key does not own that address");
        return;
    }
    const auto pager = store.pagerOf(*target);
    log(QStringLiteral("lookup by %1 of %2: %3").arg(*own, *target, pager ? *pager : "not paging"));
    write(pager ? "P" + wire::toWire(*pager) : QByteArray("User is not paging"));
}

void ClientSession::pagerOff(const QByteArray& raw)
{
    if (const auto address = MailAddress::normalize(raw)) {
        if (m_key && !m_server.keyAccess().owns(*address, *m_key)) {
            closeLink(QStringLiteral("pager off refused: the key does not own %1").arg(*address));
            return;
        }
        m_server.store().clearPager(*address);
        closeLink(QStringLiteral("pager off for %1").arg(*address));
    } else {
        closeLink(QStringLiteral("pager off refused: address not accepted"));
    }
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
    const auto size = id ? m_server.store().messageSize(m_user, *id) : std::nullopt;
    if (size) {
        m_selected = id;
        m_selectedSize = *size;
        write(FoundAnswer);
        log(QStringLiteral("retrieve of message %1").arg(*id));
    } else {
        write(NotFoundAnswer);
        log(QStringLiteral("retrieve of an unknown or stale line"));
    }
}

void ClientSession::sendSize()
{
    write(wire::encodeInt32(m_selected ? qint32(m_selectedSize) : 0));
}

void ClientSession::sendBody()
{
    if (!m_selected) {
        // Nothing to send: closing lets the client give up the download
        // instead of waiting for bytes that never come.
        closeLink(QStringLiteral("data asked for without a message"));
        return;
    }
    const auto body = m_server.store().messageBody(m_user, *m_selected);
    if (!body) {
        closeLink(QStringLiteral("message %1 is gone").arg(*m_selected));
        return;
    }
    write(*body);
    m_server.store().markRetrieved(*m_selected, nowSecs());
    log(QStringLiteral("sent message %1 (%2 bytes)").arg(*m_selected).arg(body->size()));
}

void ClientSession::sendRequest(const QByteArray& raw)
{
    m_state = State::Ready;
    const auto recipient = MailAddress::normalize(raw);
    MailStore& store = m_server.store();
    if (!recipient || !store.hasAccount(*recipient)) {
        log(QStringLiteral("send refused: unknown recipient %1").arg(MailAddress::forLog(raw)));
        write("Unknown recipient");
        return;
    }
    if (store.messageCount(*recipient) >= m_server.config().mailboxLimit) {
        log(QStringLiteral("send refused: mailbox of %1 is full").arg(*recipient));
        write("U Recipient's mailbox is full");
        return;
    }
    m_recipient = *recipient;
    m_state = State::AwaitSize;
    write("G");
}

void ClientSession::acceptSize(qint32 size)
{
    const qint32 cap = m_server.config().maxMessageBytes;
    if (size <= 0 || size > cap) {
        closeLink(QStringLiteral("message size %1 refused").arg(size),
                  QStringLiteral("Message size not accepted (1 to %1 bytes)").arg(cap).toLatin1());
        return;
    }
    if (!m_server.reserveUpload(size)) {
        closeLink(QStringLiteral("server busy, upload of %1 bytes refused").arg(size),
                  "Server busy, try again later");
        return;
    }
    m_reserved = size;
    m_expected = size;
    m_data.clear();
    m_state = State::AwaitData;
    write("g");
}

void ClientSession::finishUpload()
{
    const auto id = m_server.store().storeMessage(m_recipient, m_user, m_data, nowSecs());
    const qint64 size = m_data.size();
    m_data.clear();
    releaseUpload();
    if (!id) {
        // No acknowledgment: the client would take any answer as one.
        closeLink(QStringLiteral("store failed: %1").arg(m_server.store().lastError()));
        return;
    }
    m_state = State::Ready;
    write(StoredAnswer);
    log(QStringLiteral("stored message %1 for %2 from %3 (%4 bytes)")
            .arg(*id)
            .arg(m_recipient, m_user)
            .arg(size));
    m_server.noticeNewMail(m_recipient, m_user);
}

void ClientSession::releaseUpload()
{
    if (m_reserved > 0) m_server.releaseUpload(m_reserved);
    m_reserved = 0;
}
