#pragma once
// The server's listener. Plain, it is a QTcpServer. Given a TLS context,
// it serves TLS only: each link's TLS handshake runs here (its key work on
// the handshake runner's threads), and a link is handed on (linkReady)
// only once it is encrypted, so the sessions read and write plain requests
// as before. A link that opens with anything but a handshake (a client
// with tls off) gets one plain line saying why, in the form of a refused
// login, and takes no request.
// Each link takes its place in the server's link limits when it is
// accepted, before its handshake, so that links which never finish one
// count against the same limits as sessions; and each takes one from its
// address's handshake budget, over which it is closed at once.

#include "HandshakeBudget.h"
#include "HandshakeRunner.h"
#include "LinkLimits.h"

#include <QHash>
#include <QTcpServer>
#include <memory>

class LinkTransport;
class SessionTimer;
class SessionTimers;
class TlsContext;

class TlsListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TlsListener(QObject* parent = nullptr);
    ~TlsListener() override;

    static constexpr char PlainRefusal[] =
        "REFUSED  This server takes private (TLS) links only: set tls=on\r\n";

    struct Settings {
        int handshakeTimeoutMs = 10000; // time a link has for its whole handshake
        int refusalHoldMs = 30000;      // time a plain link is held after its refusal line
        int handshakesPerAddress = 20;  // a second, and at once
        int handshakeThreads = 0;       // 0: on the event thread
    };
    void setContext(std::shared_ptr<const TlsContext> context, LinkLimits& limits,
                    SessionTimers& timers, const Settings& settings);
    bool isTls() const { return m_context != nullptr; }
    // Drops every link still in its handshake, giving back its place.
    void dropHandshakes();

Q_SIGNALS:
    // An encrypted link, in its place in the limits; the receiver owns it.
    void linkReady(LinkTransport* link);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Pending;
    void sniff(LinkTransport* link);
    void handOn(LinkTransport* link);
    void drop(LinkTransport* link, const QString& why = QString());

    std::shared_ptr<const TlsContext> m_context;
    LinkLimits* m_limits = nullptr;
    SessionTimers* m_timers = nullptr;
    Settings m_settings;
    HandshakeBudget m_budget;
    std::unique_ptr<HandshakeRunner> m_runner;
    QHash<LinkTransport*, Pending*> m_pending;
};
