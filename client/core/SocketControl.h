#pragma once
// The socket control: a window's array of TCP sockets addressed by element
// number, with the operations and events that the windows are written
// against. Events arrive on the UI thread, queued behind the signal that
// caused them, so a handler that lets pending events run can see a further
// event of the same socket inside it.

#include "SocketErrors.h"
#include "keys/KeyFiles.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSslSocket;
class QTcpServer;
class QTcpSocket;
class QTimer;
class SocketControlArray;

class SocketControl : public QObject {
    Q_OBJECT
public:
    // The classic state values; callers only test 0 (closed).
    enum StateValue {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        Closing = 8,
        Error = 9
    };

    // Looks at the peer's certificate (its fingerprint) once a private link
    // is up, before the connected event: a failure stops the link there, so
    // nothing is sent to a peer that is not the one expected.
    using PeerCheck = std::function<std::optional<SocketFailure>(const QString& fingerprint)>;

    SocketControl(int index, SocketControlArray* array);
    ~SocketControl() override;

    int index() const { return m_index; }
    int state() const { return m_state; }

    // The machine's own IPv4 address as dotted text (the bind address when
    // one is set).
    QString localIP() const;
    quint16 localPort() const;
    void setLocalPort(quint16 port) { m_localPort = port; }
    // Optional address to bind before connecting or listening, so several
    // clients can share one machine in tests (127.0.0.2, 127.0.0.3, ...).
    void setLocalAddress(const QHostAddress& address) { m_localAddress = address; }

    // Returns at once; the outcome arrives as connected() or error(). The
    // host is a dotted IPv4 address or a name, looked up for IPv4 (a name
    // that does not resolve ends in error 11001). Returns false when the
    // call itself fails (a host that is neither, an element still in use);
    // lastCallFailure() tells why. On an array with private links on, the
    // link runs over TLS and the connected event waits for the handshake
    // and `check`.
    bool connectTo(const QString& host, quint16 port, PeerCheck check = {});
    bool listen();
    bool accept(qint32 requestId);
    // Ends the connection without a closed() event.
    void close();

    void sendData(const QByteArray& bytes);
    void sendData(const QString& text);
    void sendData(qint32 value);
    // A block of a long send: joined with the blocks after it and handed to
    // the system 64 KB at a time, so a 2.6 MB message costs the system and
    // the peer dozens of writes and reads instead of thousands. The bytes
    // and their order are those of sendData(); any other send, or
    // flushBlocks(), hands over what is joined first.
    void sendBlock(const QByteArray& bytes);
    void flushBlocks();

    // Bytes taken as the link's next arrival, with the data event a read
    // from the socket raises. The socket's own reads come this way; so do
    // the bytes of a program that drives a window in-process (the fuzz
    // programs), which spares each of its arrivals the trip through the
    // system.
    void takeArrival(const QByteArray& bytes);

    qint64 bytesWaiting() const { return m_in.size(); }
    QString getData();              // all waiting text
    QString getData(int maxLength); // at most maxLength characters; the rest stays
    qint32 getLong();               // the next 4 bytes, least significant first
    QByteArray getBytes();          // all waiting bytes

    SocketFailure lastCallFailure() const { return m_lastCallFailure; }

    // Give up a connect attempt with 10060 after this long. Longer than the
    // main window's longest watchdog (60 s), which gives up first where it
    // is armed; the system's own limit (about two minutes) would be longer.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

    QString peerAddress() const;
    // For an accepted link: whether it runs over TLS, and the fingerprint of
    // the certificate its peer presented (empty when none).
    bool isPrivate() const { return m_tls == Tls::On; }
    // A private link whose server said in its handshake that it takes the
    // sealing requests; a server of an earlier version does not.
    bool peerTakesSealing() const;
    QString peerFingerprint() const { return m_peerFingerprint; }

Q_SIGNALS:
    void error(int index, int number, const QString& description);
    void dataArrival(int index, qint32 bytesTotal);
    void connected(int index);
    void connectionRequest(int index, qint32 requestId);
    void closed(int index);

private:
    void adopt(QTcpSocket* socket, bool alreadyConnected);
    void dropSocket();
    void post(std::function<void()> fn);
    void onReadyRead();
    void failWith(const SocketFailure& failure);
    void onEncrypted();
    bool sniffIncoming();

    // Where a link stands with TLS: a plain link is Off; an accepted one on
    // an array with private links is Sniffing until its first byte tells
    // whether the peer opens a handshake.
    enum class Tls { Off, Sniffing, Handshaking, On };

    int m_index;
    SocketControlArray* m_array;
    int m_state = Closed;
    quint16 m_localPort = 0;
    QHostAddress m_localAddress;
    QTcpSocket* m_socket = nullptr;
    QTcpServer* m_server = nullptr;
    QTimer* m_connectTimer = nullptr;
    int m_connectTimeoutMs = 75000;
    QByteArray m_in;
    QByteArray m_joinedBlocks;
    bool m_dataQueued = false;
    quint64 m_generation = 0; // events of an earlier connection are dropped
    SocketFailure m_lastCallFailure;
    Tls m_tls = Tls::Off;
    bool m_outgoing = false;
    PeerCheck m_peerCheck;
    QString m_peerFingerprint;
};

class SocketControlArray : public QObject {
    Q_OBJECT
public:
    explicit SocketControlArray(QObject* parent = nullptr);
    ~SocketControlArray() override;

    // Elements are made on first use.
    SocketControl& operator[](int index);
    SocketControl& element(int index) { return (*this)[index]; }

    // Applies to elements made from now on, and to existing ones.
    void setLocalAddress(const QHostAddress& address);
    void setConnectTimeout(int ms);
    // Private links: every outgoing link runs over TLS presenting this
    // identity, and a listener takes TLS links (and still plain ones, which
    // its accepted links report as not private). A null identity with
    // private links on makes every connect fail with keyError.
    void setPrivateLinks(std::shared_ptr<const keys::Identity> identity, const QString& keyError);
    bool privateLinks() const { return m_privateLinks; }
    const keys::Identity* identity() const { return m_identity.get(); }
    QString keyError() const { return m_keyError; }

Q_SIGNALS:
    void error(int index, int number, const QString& description);
    void dataArrival(int index, qint32 bytesTotal);
    void connected(int index);
    void connectionRequest(int index, qint32 requestId);
    void closed(int index);

private:
    friend class SocketControl;
    qint32 addPending(QTcpSocket* socket);
    QTcpSocket* takePending(qint32 requestId);
    void dropPending(qint32 requestId);

    std::map<int, std::unique_ptr<SocketControl>> m_elements;
    QHash<qint32, QPointer<QTcpSocket>> m_pending;
    qint32 m_nextRequest = 1;
    QHostAddress m_localAddress;
    int m_connectTimeoutMs = 75000;
    bool m_privateLinks = false;
    std::shared_ptr<const keys::Identity> m_identity;
    QString m_keyError;
};
