#include "SocketControl.h"

#include "core/EventPump.h"
#include "core/ServerAddressRules.h"
#include "keys/Fingerprint.h"
#include "keys/TlsRecord.h"
#include "keys/TlsSocket.h"
#include "wire/Wire.h"

#include <QHash>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// A listener whose accepted sockets can still start TLS after their first
// byte has been looked at.
class ListeningServer : public QTcpServer {
public:
    ListeningServer(bool tlsCapable, QObject* parent) : QTcpServer(parent), m_tls(tlsCapable) {}

protected:
    void incomingConnection(qintptr handle) override
    {
        if (!m_tls) {
            QTcpServer::incomingConnection(handle);
            return;
        }
        // A null result queues nothing, so that connection never shows up as a request.
        if (QSslSocket* socket = keys::acceptedSocket(handle, this)) addPendingConnection(socket);
    }

private:
    bool m_tls;
};

// The last TLS session each server gave this process for a key, so that
// the next link to it resumes the session instead of doing the full key
// work again. Kept per key: a session speaks for the key that made it.
QHash<QString, QByteArray>& keptSessions()
{
    static QHash<QString, QByteArray> sessions;
    return sessions;
}

void resumeKeptSession(QSslSocket& ssl, const QString& host, quint16 port,
                       const keys::Identity& identity)
{
    const QString key =
        QStringLiteral("%1:%2 %3").arg(host).arg(port).arg(keys::fingerprint(identity.certificate));
    QSslConfiguration config = ssl.sslConfiguration();
    config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    config.setSessionTicket(keptSessions().value(key));
    ssl.setSslConfiguration(config);
    QObject::connect(&ssl, &QSslSocket::newSessionTicketReceived, &ssl, [&ssl, key] {
        keptSessions().insert(key, ssl.sslConfiguration().sessionTicket());
    });
}

// Asks the server whether it takes the sealing requests (see
// peerTakesSealing); a pager or an older server just picks nothing.
void offerSealing(QSslSocket& ssl)
{
    QSslConfiguration config = ssl.sslConfiguration();
    config.setAllowedNextProtocols({QByteArray(wire::SealingProtocol)});
    ssl.setSslConfiguration(config);
}

// A socket we let go of still gets to send what it holds, then is deleted;
// one that never drains is cut off.
void retire(QTcpSocket* socket, QObject* owner)
{
    if (!socket) return;
    // Must come first: abort() and disconnectFromHost() can emit signals at once, and the owner's
    // handlers would then act on a socket it has given up.
    QObject::disconnect(socket, nullptr, owner, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket,
                         [socket] { events::destroyLater(socket); });
        // The socket is the timer's context, so the timer falls away if the socket is deleted
        // before the five seconds are over.
        QTimer::singleShot(5000, socket, [socket] {
            socket->abort();
            events::destroyLater(socket);
        });
        socket->disconnectFromHost();
        return;
    }
    socket->abort();
    events::destroyLater(socket);
}
} // namespace

SocketControl::SocketControl(int index, SocketControlArray* array)
    : QObject(array), m_index(index), m_array(array)
{
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        // The attempt may have ended in the same turn of the event loop in which the timer fired.
        if (m_state != Connecting) return;
        retire(m_socket, this);
        m_socket = nullptr;
        failWith(socketerrors::make(socketerrors::TimedOut));
    });
}

SocketControl::~SocketControl()
{
    close();
}

void SocketControl::post(std::function<void()> fn)
{
    // The generation is taken now and compared when the call runs. An event posted in generation 4
    // does nothing once close() has made it 5, so a new link never receives events of the old one.
    // Queuing also means that handlers run from the event loop and not inside the call that caused
    // the event.
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, fn = std::move(fn)] {
            if (generation == m_generation) fn();
        },
        Qt::QueuedConnection);
}

void SocketControl::failWith(const SocketFailure& failure)
{
    m_connectTimer->stop();
    // Set at once, ahead of the queued signal, so the socket's own disconnected and error handlers
    // see it and do not report the same failure twice.
    m_state = Error;
    post([this, failure] { Q_EMIT error(m_index, failure.number, failure.description); });
}

QString SocketControl::localIP() const
{
    if (!m_localAddress.isNull() && m_localAddress != QHostAddress::AnyIPv4 &&
        m_localAddress != QHostAddress::Any)
        return m_localAddress.toString();
    const auto addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) return a.toString();
    }
    return QStringLiteral("127.0.0.1");
}

quint16 SocketControl::localPort() const
{
    // The real port comes first: with m_localPort at 0 the system picks one, which only the open
    // socket or listener knows.
    if (m_socket) return m_socket->localPort();
    if (m_server) return m_server->serverPort();
    return m_localPort;
}

QString SocketControl::peerAddress() const
{
    return m_socket ? m_socket->peerAddress().toString() : QString();
}

bool SocketControl::connectTo(const QString& host, quint16 port, PeerCheck check)
{
    if (m_state != Closed) {
        m_lastCallFailure = socketerrors::make(socketerrors::WrongState);
        return false;
    }
    // A dotted IPv4 address is taken as it is; a host name is looked up by
    // the socket, and a name that does not resolve ends as error 11001.
    // Only IPv4 is used: peers tell each other their addresses as dotted
    // IPv4 (the pager's lookup), so a link over IPv6 would give the server
    // an address the other pagers cannot use.
    const QString target = host.trimmed();
    const bool dotted = serveraddress::isDottedIPv4(target);
    if (!dotted && !serveraddress::isHostName(target)) {
        m_lastCallFailure = socketerrors::make(11001);
        return false;
    }
    const bool tls = m_array->privateLinks();
    if (tls && !m_array->identity()) {
        m_lastCallFailure = socketerrors::make(socketerrors::NoKey);
        m_lastCallFailure.description += QStringLiteral(": ") + m_array->keyError();
        return false;
    }
    ++m_generation;
    QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    // Direct, whatever proxy the system names: that proxy is for the web. A
    // server or pager behind it would be asked for with CONNECT, which most
    // proxies refuse for such ports, and the proxy would learn every peer.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!m_localAddress.isNull() || m_localPort != 0) {
        const QHostAddress bindAddress =
            m_localAddress.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : m_localAddress;
        if (!socket->bind(bindAddress, m_localPort)) {
            m_lastCallFailure = socketerrors::fromQt(socket->error());
            delete socket;
            return false;
        }
    }
    adopt(socket, false);
    m_state = Connecting;
    m_outgoing = true;
    m_connectTimer->start(m_connectTimeoutMs);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        keys::presentIdentity(*ssl, *m_array->identity());
        resumeKeptSession(*ssl, target, port, *m_array->identity());
        offerSealing(*ssl);
        m_tls = Tls::Handshaking;
        m_peerCheck = std::move(check);
        ssl->connectToHostEncrypted(target, port, QIODevice::ReadWrite,
                                    QAbstractSocket::IPv4Protocol);
    } else if (dotted) {
        socket->connectToHost(QHostAddress(target), port);
    } else {
        socket->connectToHost(target, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
    }
    return true;
}

void SocketControl::adopt(QTcpSocket* socket, bool alreadyConnected)
{
    m_socket = socket;
    socket->setParent(this);
    m_in.clear();
    m_dataQueued = false;
    m_tls = Tls::Off;
    m_outgoing = false;
    m_peerCheck = nullptr;
    m_peerFingerprint.clear();
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        connect(ssl, &QSslSocket::encrypted, this, &SocketControl::onEncrypted);
        // An accepted link shows whether it is TLS with its first byte.
        if (alreadyConnected) m_tls = Tls::Sniffing;
    }
    // Each send is one message: it goes out at once rather than waiting to
    // be joined with the next.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::connected, this, [this] {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_tls == Tls::Handshaking) return; // connected once the handshake is through
        m_connectTimer->stop();
        m_state = Connected;
        post([this] { Q_EMIT connected(m_index); });
    });
    connect(socket, &QTcpSocket::readyRead, this, &SocketControl::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        if (m_state == Error) return;
        if (m_outgoing && m_tls == Tls::Handshaking) {
            // Closed with no answer to the handshake: an ordinary failure of
            // the link (a TLS server at its limit closes new links so), not
            // a sign that the other side does not speak TLS.
            dropSocket();
            failWith(socketerrors::make(socketerrors::ClosedInHandshake));
            return;
        }
        onReadyRead();
        m_state = Closing;
        post([this] { Q_EMIT closed(m_index); });
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // An orderly or abrupt close by the peer is the close event.
        if (m_state == Error || m_state == Closing) return;
        const bool handshake = m_outgoing && m_tls == Tls::Handshaking;
        // Only an answer that is not TLS says the other side does not take
        // private links; a close or reset before any answer (which the
        // socket reports alike) is a failed link.
        if (handshake && e == QAbstractSocket::SslHandshakeFailedError) {
            dropSocket();
            failWith(socketerrors::make(socketerrors::NotPrivate));
            return;
        }
        if (handshake && e == QAbstractSocket::RemoteHostClosedError) {
            dropSocket();
            failWith(socketerrors::make(socketerrors::ClosedInHandshake));
            return;
        }
        if (e == QAbstractSocket::RemoteHostClosedError) return;
        failWith(socketerrors::fromQt(e));
    });
    if (alreadyConnected) {
        m_state = Connected;
        if (socket->bytesAvailable() > 0) onReadyRead();
        if (socket->state() != QAbstractSocket::ConnectedState) {
            m_state = Closing;
            post([this] { Q_EMIT closed(m_index); });
        }
    }
}

void SocketControl::onEncrypted()
{
    auto* ssl = qobject_cast<QSslSocket*>(m_socket);
    if (!ssl) return;
    m_peerFingerprint = keys::fingerprint(ssl->peerCertificate());
    m_tls = Tls::On;
    // An accepted link has been Connected since adopt(), so only its decrypted data is still to be
    // fetched.
    if (!m_outgoing) {
        onReadyRead(); // what came with the handshake
        return;
    }
    if (m_peerCheck) {
        // The check runs while the state is still Connecting. sendData() writes nothing in that
        // state, so a peer that fails the check receives no message.
        if (const auto failure = m_peerCheck(m_peerFingerprint)) {
            dropSocket();
            failWith(*failure);
            return;
        }
    }
    m_connectTimer->stop();
    m_state = Connected;
    post([this] { Q_EMIT connected(m_index); });
}

// Looks at an accepted link's first byte without taking it: a handshake
// record starts TLS; anything else makes it a plain link. False while the
// link is not (yet) plain.
bool SocketControl::peerTakesSealing() const
{
    const auto* ssl = qobject_cast<const QSslSocket*>(m_socket);
    return isPrivate() && ssl &&
           ssl->sslConfiguration().nextNegotiatedProtocol() == wire::SealingProtocol;
}

// Looks at an accepted link's first byte without taking it: a handshake
// record starts TLS; anything else makes it a plain link. False while the
// link is not (yet) plain.
bool SocketControl::sniffIncoming()
{
    char first = 0;
    // peek() leaves the byte in place for the TLS handshake or the plain read. With no byte there
    // yet, the next readyRead tries again.
    if (m_socket->peek(&first, 1) < 1) return false;
    if (!keys::opensTlsHandshake(first)) {
        m_tls = Tls::Off;
        return true;
    }
    auto* ssl = static_cast<QSslSocket*>(m_socket);
    m_tls = Tls::Handshaking;
    // The key must be in place before the handshake starts.
    if (m_array->identity()) keys::presentIdentity(*ssl, *m_array->identity());
    ssl->startServerEncryption();
    return false;
}

void SocketControl::onReadyRead()
{
    if (!m_socket) return;
    if (m_tls == Tls::Sniffing && !sniffIncoming()) return;
    if (m_tls == Tls::Handshaking) return;
    // read(bytesAvailable()) rather than readAll(), which sets aside 16 KiB
    // and more for every arrival, however small.
    takeArrival(m_socket->read(m_socket->bytesAvailable()));
}

void SocketControl::takeArrival(const QByteArray& bytes)
{
    m_in += bytes;
    if (m_dataQueued || m_in.isEmpty()) return;
    m_dataQueued = true;
    post([this] {
        m_dataQueued = false;
        if (!m_in.isEmpty()) Q_EMIT dataArrival(m_index, static_cast<qint32>(m_in.size()));
    });
}

bool SocketControl::listen()
{
    if (m_state != Closed) {
        m_lastCallFailure = socketerrors::make(socketerrors::WrongState);
        return false;
    }
    ++m_generation;
    m_server = new ListeningServer(m_array->privateLinks(), this);
    m_server->setProxy(QNetworkProxy::NoProxy); // the pager listens here, on this machine
    const QHostAddress address =
        m_localAddress.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : m_localAddress;
    if (!m_server->listen(address, m_localPort)) {
        m_lastCallFailure = socketerrors::fromQt(m_server->serverError());
        delete m_server;
        // The state is still Closed, so listen() can be called again, for instance with another
        // port.
        m_server = nullptr;
        return false;
    }
    m_state = Listening;
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal may stand for several waiting connections.
        while (m_server && m_server->hasPendingConnections()) {
            QTcpSocket* socket = m_server->nextPendingConnection();
            const qint32 id = m_array->addPending(socket);
            post([this, id] {
                // accept() has to be called with this id before the signal returns. It takes the
                // socket out of the pending list, so dropPending() then finds nothing; otherwise
                // the socket is aborted.
                Q_EMIT connectionRequest(m_index, id);
                // A request nobody accepted is refused.
                m_array->dropPending(id);
            });
        }
    });
    return true;
}

bool SocketControl::accept(qint32 requestId)
{
    // Taken before close(), so an unknown id leaves the control's present link untouched.
    QTcpSocket* socket = m_array->takePending(requestId);
    if (!socket) {
        m_lastCallFailure = socketerrors::make(socketerrors::InvalidArgument);
        return false;
    }
    if (m_state != Closed) close();
    ++m_generation;
    adopt(socket, true);
    return true;
}

void SocketControl::dropSocket()
{
    // Blocks still being joined belong to the old link and are thrown away. Bytes already written
    // to the socket are still sent by retire(), so call flushBlocks() before closing if the last
    // blocks matter.
    m_joinedBlocks.clear();
    retire(m_socket, this);
    m_socket = nullptr;
}

// Works in any state and emits nothing: queued events are made stale, unread bytes are discarded
// and the control is ready for connectTo(), listen() or accept().
void SocketControl::close()
{
    ++m_generation;
    m_connectTimer->stop();
    dropSocket();
    if (m_server) {
        m_server->close();
        events::destroyLater(m_server);
        m_server = nullptr;
    }
    m_in.clear();
    m_dataQueued = false;
    m_state = Closed;
}

void SocketControl::sendData(const QByteArray& bytes)
{
    // Earlier blocks go out first, which keeps the bytes in the order of the calls. Outside
    // Connected the data is dropped without an error.
    flushBlocks();
    if (m_socket && m_state == Connected && !bytes.isEmpty()) m_socket->write(bytes);
}

void SocketControl::sendBlock(const QByteArray& bytes)
{
    constexpr qsizetype JoinedBlocksLimit = 64 * 1024;
    if (!m_socket || m_state != Connected) return;
    // The socket keeps the joined bytes it was handed, so each join starts a
    // buffer of its own: made at its full size once, not grown block by block.
    if (m_joinedBlocks.isEmpty()) m_joinedBlocks.reserve(JoinedBlocksLimit + bytes.size());
    m_joinedBlocks.append(bytes);
    if (m_joinedBlocks.size() >= JoinedBlocksLimit) flushBlocks();
}

void SocketControl::flushBlocks()
{
    if (m_joinedBlocks.isEmpty()) return;
    if (m_socket && m_state == Connected) m_socket->write(m_joinedBlocks);
    // Cleared even when nothing could be sent, so old blocks cannot turn up on a later link.
    m_joinedBlocks.clear();
}

void SocketControl::sendData(const QString& text)
{
    sendData(wire::toWire(text));
}

void SocketControl::sendData(qint32 value)
{
    sendData(wire::encodeInt32(value));
}

QString SocketControl::getData()
{
    return wire::fromWire(getBytes());
}

QString SocketControl::getData(int maxLength)
{
    // A negative length takes nothing, and one beyond the buffer takes what is there. Bytes left
    // over raise no event of their own; they are counted in the next dataArrival.
    const qsizetype n = std::clamp<qsizetype>(maxLength, 0, m_in.size());
    const QByteArray head = m_in.left(n);
    m_in.remove(0, n);
    return wire::fromWire(head);
}

qint32 SocketControl::getLong()
{
    // With fewer than four bytes waiting, those are removed and decoded as they are, so have four
    // there before calling.
    const QByteArray head = m_in.left(4);
    m_in.remove(0, head.size());
    return wire::decodeInt32(head);
}

QByteArray SocketControl::getBytes()
{
    QByteArray all;
    // Swapping empties the buffer and hands its bytes over without a copy.
    all.swap(m_in);
    return all;
}

// ---------------------------------------------------------------------------

SocketControlArray::SocketControlArray(QObject* parent) : QObject(parent) {}

SocketControlArray::~SocketControlArray()
{
    // The elements go first, while the array they point to is still whole. The pending sockets are
    // its children and are deleted with it after the abort.
    m_elements.clear();
    for (const auto& socket : std::as_const(m_pending)) {
        if (socket) socket->abort();
    }
}

SocketControl& SocketControlArray::operator[](int index)
{
    auto it = m_elements.find(index);
    if (it != m_elements.end()) return *it->second;
    // A new element takes over the array's current address and timeout, and its signals are passed
    // on with its index. The map holds pointers, so the returned reference stays valid when more
    // elements are added.
    auto element = std::make_unique<SocketControl>(index, this);
    element->setLocalAddress(m_localAddress);
    element->setConnectTimeout(m_connectTimeoutMs);
    connect(element.get(), &SocketControl::error, this, &SocketControlArray::error);
    connect(element.get(), &SocketControl::dataArrival, this, &SocketControlArray::dataArrival);
    connect(element.get(), &SocketControl::connected, this, &SocketControlArray::connected);
    connect(element.get(), &SocketControl::connectionRequest, this,
            &SocketControlArray::connectionRequest);
    connect(element.get(), &SocketControl::closed, this, &SocketControlArray::closed);
    SocketControl& ref = *element;
    m_elements.emplace(index, std::move(element));
    return ref;
}

void SocketControlArray::setLocalAddress(const QHostAddress& address)
{
    m_localAddress = address;
    // Existing elements need telling, because operator[] hands the value over only when it makes
    // one.
    for (auto& [index, element] : m_elements)
        element->setLocalAddress(address);
}

void SocketControlArray::setPrivateLinks(std::shared_ptr<const keys::Identity> identity,
                                         const QString& keyError)
{
    // Set even when the identity is null: connects then fail with keyError as the reason.
    m_privateLinks = true;
    m_identity = std::move(identity);
    m_keyError = keyError;
}

void SocketControlArray::setConnectTimeout(int ms)
{
    m_connectTimeoutMs = ms;
    for (auto& [index, element] : m_elements)
        element->setConnectTimeout(ms);
}

qint32 SocketControlArray::addPending(QTcpSocket* socket)
{
    // A socket from nextPendingConnection() belongs to its server and would be deleted with it; as
    // the array's child it outlives the listener.
    socket->setParent(this);
    const qint32 id = m_nextRequest++;
    m_pending.insert(id, socket);
    return id;
}

QTcpSocket* SocketControlArray::takePending(qint32 requestId)
{
    // take() removes the entry, so an id works once. The result is null for an unknown id or a
    // socket already deleted.
    QPointer<QTcpSocket> socket = m_pending.take(requestId);
    return socket.data();
}

void SocketControlArray::dropPending(qint32 requestId)
{
    QPointer<QTcpSocket> socket = m_pending.take(requestId);
    if (socket) {
        socket->abort();
        events::destroyLater(socket);
    }
}
