#pragma once
// The server's small HTTP listener for operators and for pages that mail
// links point to (health, metrics, address confirmation). It runs on
// libmicrohttpd's own threads, one per connection, never on the server's
// event thread, so a page may wait (boundedly) for a store call.
//
// Everything a stranger can make it hold is bounded: the request line and
// headers (8 KiB, 431 above), the body (4 KiB, 413 above), the connections
// at a time (in all and per peer address), and the time a connection may
// stay silent (10 s). Only GET (and HEAD) of a routed path and POST to a
// path routed for POST are served: 404 for an unknown path, 405 for another
// method.

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QHash>
#include <QHostAddress>
#include <QReadWriteLock>
#include <QString>
#include <functional>

struct MHD_Daemon;
struct MHD_Connection;

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpListener {
public:
    struct Limits {
        int maxHeaderBytes = 8 * 1024; // request line and headers
        int maxBodyBytes = 4 * 1024;
        int maxConnections = 64;
        int maxConnectionsPerAddress = 16;
        int idleTimeoutSecs = 10;
    };

    HttpListener() = default;
    explicit HttpListener(Limits limits) : m_limits(limits) {}
    // Waits for the requests under way.
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // method is "GET" (also answers HEAD) or "POST"; path matched exactly.
    // Thread-safe; a route added while listening serves the next request.
    void route(const QByteArray& method, const QByteArray& path, HttpHandler handler);
    // port 0 picks a free one (see port()).
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    void close();
    bool isListening() const { return m_daemon != nullptr; }
    quint16 port() const { return m_port; }

private:
    struct Callbacks; // libmicrohttpd's entry points
    friend struct Callbacks;
    // The page for a request; none with *status saying why (404 or 405).
    HttpHandler handlerFor(const QByteArray& method, const QByteArray& path, int* status) const;
    QByteArray allowedFor(const QByteArray& path) const; // the Allow header of a 405

    Limits m_limits;
    MHD_Daemon* m_daemon = nullptr;
    quint16 m_port = 0;
    mutable QReadWriteLock m_routesLock;
    QHash<QByteArray, HttpHandler> m_get;
    QHash<QByteArray, HttpHandler> m_post;
};
