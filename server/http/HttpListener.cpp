/*
 * Serves routed pages over HTTP by handing libmicrohttpd a set of static callbacks and a pointer
 * to the listener. Each request gets an Exchange, made on the first callback, filled while the
 * body arrives, answered once the body is complete and deleted on completion. Handlers run on the
 * connection threads, so the route tables they are looked up in are guarded by a read-write lock.
 * The limits are read without a lock, as nothing changes them after construction.
 */
#include "HttpListener.h"

#include <QReadLocker>
#include <QWriteLocker>
#include <arpa/inet.h>
#include <cstring>
#include <exception>
#include <microhttpd.h>
#include <netinet/in.h>

namespace {

// A urlencoded form: '+' is a space, %XX a byte; a name without '=' has
// an empty value.
QMultiMap<QByteArray, QByteArray> decodeForm(const QByteArray& body)
{
    // The body is split before anything is decoded, so an escaped '&' or '=' stays part of its
    // value. "a=1%2B2&b=x+y&c" gives a = "1+2", b = "x y" and c empty.
    QMultiMap<QByteArray, QByteArray> form;
    for (QByteArray pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        // Must come before the percent decoding: afterwards a '+' that was sent as %2B would turn
        // into a space too.
        pair.replace('+', ' ');
        // Only the first '=' separates, so "a=b=c" is the name "a" with the value "b=c".
        const qsizetype eq = pair.indexOf('=');
        form.insert(QByteArray::fromPercentEncoding(pair.left(eq < 0 ? pair.size() : eq)),
                    eq < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return form;
}

MHD_Result sendResponse(MHD_Connection* connection, const HttpResponse& answer)
{
    // The body is copied because `answer` may be gone before the library has finished sending it
    // on the connection.
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(answer.body.size()), const_cast<char*>(answer.body.constData()),
        MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.constData());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
    // Gives up only this function's reference; a queued response is kept alive by the library
    // until it is sent. It must run whether or not queueing worked, or the response would leak.
    MHD_destroy_response(response);
    return queued;
}

HttpResponse plain(int status, const char* text)
{
    return HttpResponse::text(status, QByteArray(text) + "\n");
}

} // namespace

// One request under way, from its headers to its answer.
struct HttpListener::Callbacks {
    // The state kept between the callbacks of one request. It is owned through the library's
    // per-request pointer, from begin() to onCompleted().
    struct Exchange {
        HttpRequest request;
        QByteArray body;
        int refusal = 0; // a status to answer instead of serving
    };

    // Copies one query argument into the map passed as `into`. A repeated name keeps all its
    // values, and a name without '=' arrives with a null value, stored as empty. MHD_YES asks for
    // the next argument.
    static MHD_Result collect(void* into, MHD_ValueKind, const char* key, size_t keySize,
                              const char* value, size_t valueSize)
    {
        static_cast<QMultiMap<QByteArray, QByteArray>*>(into)->insert(
            QByteArray(key, qsizetype(keySize)),
            value ? QByteArray(value, qsizetype(valueSize)) : QByteArray());
        return MHD_YES;
    }

    // Adds one header's size as it stood on the wire: "Host: a" counts 4 + 1 + 4 = 9 bytes.
    static MHD_Result countHeader(void* total, MHD_ValueKind, const char* key, size_t keySize,
                                  const char* value, size_t valueSize)
    {
        *static_cast<size_t*>(total) += keySize + valueSize + 4; // ": " and CRLF
        Q_UNUSED(key);
        Q_UNUSED(value);
        return MHD_YES;
    }

    // Builds the exchange from the request's head and decides whether to refuse it before any of
    // the body is read. It only records the refusal; answer() words it.
    static Exchange* begin(HttpListener& self, MHD_Connection* connection, const char* url,
                           const char* method, const char* version)
    {
        auto* exchange = new Exchange;
        HttpRequest& r = exchange->request;
        r.method = method;
        r.path = url;
        MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &collect, &r.query);
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            r.peer = QHostAddress(info->client_addr);

        // The 4 is for two spaces and the CRLF: GET of /health over HTTP/1.1 starts at 3 + 7 + 8 +
        // 4 = 22 bytes, to which the headers are added.
        size_t headerBytes = std::strlen(method) + std::strlen(url) + std::strlen(version) + 4;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &countHeader, &headerBytes);
        // A chunked request declares no length, so it passes here and is held to the bound in
        // onRequest() as its body comes in.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (headerBytes > size_t(self.m_limits.maxHeaderBytes))
            exchange->refusal = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
        else if (length && QByteArray(length).toLongLong() > self.m_limits.maxBodyBytes)
            exchange->refusal = MHD_HTTP_CONTENT_TOO_LARGE;
        return exchange;
    }

    // Turns a finished or refused exchange into a response, without sending it. Refusals come
    // first, so a refused request never reaches a page.
    static HttpResponse answer(HttpListener& self, MHD_Connection* connection, Exchange& exchange)
    {
        HttpRequest& r = exchange.request;
        if (exchange.refusal == MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE)
            return plain(exchange.refusal, "Request header too large");
        if (exchange.refusal == MHD_HTTP_CONTENT_TOO_LARGE)
            return plain(exchange.refusal, "Request body too large");
        int status = 0;
        // The handler is a copy, so the routes lock is not held while the page runs and a slow
        // page does not block route(). `status` has a meaning only when no handler came back.
        const HttpHandler handler = self.handlerFor(r.method, r.path, &status);
        if (!handler) {
            HttpResponse refusal = status == MHD_HTTP_METHOD_NOT_ALLOWED
                                       ? plain(status, "Method not allowed")
                                       : plain(MHD_HTTP_NOT_FOUND, "Not found");
            if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
                refusal.headers.append(qMakePair(QByteArray("Allow"), self.allowedFor(r.path)));
            return refusal;
        }
        if (r.method == "POST") {
            const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                           MHD_HTTP_HEADER_CONTENT_TYPE);
            // A prefix test, so a type followed by "; charset=utf-8" still counts as a form. With
            // another type, or none, the form stays empty and the page is called all the same.
            if (type && QByteArray(type).startsWith(MHD_HTTP_POST_ENCODING_FORM_URLENCODED))
                r.form = decodeForm(exchange.body);
        }
        // The caller is a C library, which an exception must not unwind through; the page's
        // failure becomes a 500 without its details.
        try {
            return handler(r);
        } catch (const std::exception&) {
            return plain(MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal error");
        }
    }

    // Called several times for one request: first with the head alone, when `*state` is still
    // null, then once for each piece of the body, and finally with a size of 0, when the answer is
    // due. MHD_NO closes the connection.
    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char* uploadData,
                                size_t* uploadDataSize, void** state)
    {
        auto& self = *static_cast<HttpListener*>(cls);
        if (!*state) {
            auto* exchange = begin(self, connection, url, method, version);
            *state = exchange;
            // Refused on its head: answered now, its body never read.
            if (exchange->refusal)
                return sendResponse(connection, answer(self, connection, *exchange));
            return MHD_YES; // the body, if any, comes in the next calls
        }
        auto& exchange = *static_cast<Exchange*>(*state);
        if (*uploadDataSize > 0) {
            // A body without a length (chunked) that outgrows the bound:
            // the connection is closed, no answer can be queued mid-body.
            if (exchange.body.size() + qint64(*uploadDataSize) > self.m_limits.maxBodyBytes)
                return MHD_NO;
            // The piece is copied since the library's buffer is valid only during this call.
            // Setting the size to 0 then reports it as consumed; otherwise the same bytes would be
            // offered again.
            exchange.body.append(uploadData, qsizetype(*uploadDataSize));
            *uploadDataSize = 0;
            return MHD_YES;
        }
        // The route is looked up only now, so even a request for an unknown path has its body
        // read, within the bound, before the 404.
        return sendResponse(connection, answer(self, connection, exchange));
    }

    // The one place an Exchange is freed. The library also calls it for requests that were cut off
    // or timed out, so nothing else may delete the state.
    static void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
    {
        delete static_cast<Exchange*>(*state);
        *state = nullptr;
    }
};

// Stops the threads while the members still exist, as requests under way use the routes and the
// limits.
HttpListener::~HttpListener()
{
    close();
}

// Routing a path again under the same method replaces its handler. Whatever is not "POST" goes
// into the GET table, so callers pass only the two methods.
void HttpListener::route(const QByteArray& method, const QByteArray& path, HttpHandler handler)
{
    QWriteLocker lock(&m_routesLock);
    (method == "POST" ? m_post : m_get).insert(path, std::move(handler));
}

HttpHandler HttpListener::handlerFor(const QByteArray& method, const QByteArray& path,
                                     int* status) const
{
    QReadLocker lock(&m_routesLock);
    // With /health routed for GET alone, a POST to it finds the path known but no handler in
    // m_post, which gives 405; an unrouted path gives 404.
    const bool known = m_get.contains(path) || m_post.contains(path);
    *status = known ? MHD_HTTP_METHOD_NOT_ALLOWED : MHD_HTTP_NOT_FOUND;
    if (method == "GET" || method == "HEAD") return m_get.value(path);
    if (method == "POST") return m_post.value(path);
    return {};
}

QByteArray HttpListener::allowedFor(const QByteArray& path) const
{
    QReadLocker lock(&m_routesLock);
    QByteArrayList methods;
    if (m_get.contains(path))
        methods << "GET"
                << "HEAD";
    if (m_post.contains(path)) methods << "POST";
    return methods.join(", ");
}

bool HttpListener::listen(const QHostAddress& address, quint16 port, QString* error)
{
    // Listening again replaces the earlier daemon. If the new start fails the listener is left
    // closed, with port() at 0.
    close();
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    const sockaddr* bind = nullptr;
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (ipv6) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        const Q_IPV6ADDR raw = address.toIPv6Address();
        // Qt keeps the 16 bytes of an IPv6 address in network order already, so they are copied as
        // they are; the IPv4 address below is a host-order number and needs htonl.
        std::memcpy(&v6.sin6_addr, &raw, sizeof raw);
        bind = reinterpret_cast<const sockaddr*>(&v6);
    } else {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        // QHostAddress::Any is not of the IPv6 protocol, so it comes here as 0 and binds all IPv4
        // addresses.
        v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        bind = reinterpret_cast<const sockaddr*>(&v4);
    }
    // A thread per connection: a page waiting for the store holds up no
    // other request; poll(), as the server's descriptors may pass 1024.
    const unsigned flags =
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | (ipv6 ? MHD_USE_IPv6 : 0);
    m_daemon = MHD_start_daemon(
        flags, port, nullptr, nullptr, &Callbacks::onRequest, this, MHD_OPTION_SOCK_ADDR, bind,
        MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::onCompleted, this, MHD_OPTION_CONNECTION_LIMIT,
        unsigned(m_limits.maxConnections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        unsigned(m_limits.maxConnectionsPerAddress), MHD_OPTION_CONNECTION_TIMEOUT,
        unsigned(m_limits.idleTimeoutSecs),
        // Room for the request head within the bound, and MHD's own work.
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(4 * m_limits.maxHeaderBytes), MHD_OPTION_END);
    if (!m_daemon) {
        if (error)
            *error = QStringLiteral("cannot listen for HTTP on %1:%2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // With port 0 the system picked the port, so the real one is asked of the daemon; the
    // requested port is only the fallback.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : port;
    return true;
}

void HttpListener::close()
{
    if (!m_daemon) return;
    // Returns once the connection threads have ended, so a page still waiting delays it, and a
    // page must not call close() itself.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    m_port = 0;
}
