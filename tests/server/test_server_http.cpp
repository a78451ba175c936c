// The HTTP listener: what it serves and the bounds it keeps against
// strangers; /metrics in a form Prometheus takes, with values that move as
// the server works; /health following whether the store answers.

#include "KeyLink.h"
#include "PgConnection.h"
#include "RawClient.h"
#include "ServerTestMain.h"
#include "TestServer.h"
#include "http/HttpListener.h"
#include "metrics/ServerMetrics.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// One raw exchange: the bytes as given, the answer until the listener
// closes (every request says Connection: close), or whatever came within
// the time if it does not.
QByteArray exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000)
{
    // The waits here block without running the caller's event loop, so this works with a listener
    // that answers without that loop; pages that need it go through get().
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs)) return {};
    // The write is buffered; waitForReadyRead() below sends it as well as waiting for the answer.
    socket.write(request);
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // Waiting in slices of 100 ms lets the clock be looked at even when nothing arrives.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    // Bytes that came in just before the close can still sit in the socket's buffer once the loop
    // has ended.
    return answer + socket.readAll();
}

// The prefix is nine bytes long, so "HTTP/1.1 404 Not Found" gives 404. Anything else gives 0, an
// empty answer included, which is how a test sees that the connection closed without a reply.
int statusOf(const QByteArray& answer)
{
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// Empty both when the body is empty and when the head never ended, so a caller must check the head
// separately to tell the two apart.
QByteArray bodyOf(const QByteArray& answer)
{
    const qsizetype end = answer.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

// The status stays 0 when no HTTP answer came, since the reply then carries no status attribute.
struct Fetched {
    int status = 0;
    QByteArray body;
};

// A GET that keeps the event loop running, as the server's pages need it.
Fetched get(quint16 port, const char* path)
{
    QNetworkAccessManager manager;
    // A proxy set up on the machine must not get between the test and its own loopback port.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait if the reply never finishes. With the loop as its context, a timer still
    // pending when this function returns does nothing.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched f{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return f;
}

// A sample's value on a metrics page; -1 when it is not there.
double sample(const QByteArray& page, const QByteArray& series)
{
    // The space after the series name keeps a name from matching a longer one or the same name
    // with labels. Labels must be spelled just as the page writes them.
    for (const QByteArray& line : page.split('\n'))
        if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
    return -1;
}

// Sorting makes the result independent of the order in which the values are handed over.
QByteArray joined(const QList<QByteArray>& values)
{
    QByteArrayList sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(',');
}

} // namespace

// Listener cases run a bare HttpListener with the echo routes; metrics and health cases run a
// whole TestServer and read its pages through get(). Each case starts its own on a port asked for
// afterwards, so no case depends on another.
class TestServerHttp : public QObject {
    Q_OBJECT
private:
    // Routes that echo what they were given.
    static void echoRoutes(HttpListener& listener)
    {
        listener.route("GET", "/page", [](const HttpRequest& r) {
            return HttpResponse::text(200, "a=" + joined(r.query.values("a")));
        });
        listener.route("POST", "/form", [](const HttpRequest& r) {
            return HttpResponse::text(200, "n=" + joined(r.form.values("n")) +
                                               " m=" + joined(r.form.values("m")));
        });
    }

private Q_SLOTS:
    void listenerServesRoutesAndRefusesTheRest_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // An empty value is contained in any answer, so such rows check the status alone.
        QTest::addColumn<QByteArray>("expected"); // in the answer
        // Ends after a header line, not after the blank line, so a row can add headers of its own
        // and must then close the head itself.
        const QByteArray close = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
        QTest::newRow("GET, query decoded") << "GET /page?a=1&a=x%20y" + close + "\r\n"
                                            << 200 << QByteArray("a=1,x y");
        // Without a query the page would be "a=", two bytes: HEAD must announce that length yet
        // send nothing after the head.
        QTest::newRow("HEAD, no body") << "HEAD /page" + close + "\r\n"
                                       << 200 << QByteArray("Content-Length: 2\r\n\r\n");
        // Covers three decodings: "+" becomes a space, "%26" becomes a plain "&" instead of
        // splitting the pair, and "m" without "=" counts as an empty value. Sorted, "&" comes
        // before "a b".
        const QByteArray form = "n=a+b&n=%26&m";
        QTest::newRow("POST form decoded")
            << "POST /form" + close +
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(form.size()) + "\r\n\r\n" + form
            << 200 << QByteArray("n=&,a b m=");
        QTest::newRow("POST to a GET page") << "POST /page" + close + "Content-Length: 0\r\n\r\n"
                                            << 405 << QByteArray("Allow: GET, HEAD");
        QTest::newRow("GET of a POST page") << "GET /form" + close + "\r\n"
                                            << 405 << QByteArray("Allow: POST");
        QTest::newRow("other method") << "DELETE /page" + close + "\r\n" << 405 << QByteArray();
        // "/pages" begins with the known "/page", so this also shows that a route matches the
        // whole path and not a prefix.
        QTest::newRow("unknown path") << "GET /pages" + close + "\r\n" << 404 << QByteArray();
        // 8 KiB is 8192 bytes, so the padding of 8200 is over the bound by itself.
        QTest::newRow("head over 8 KiB")
            << "GET /page" + close + "X-Pad: " + QByteArray(8200, 'p') + "\r\n\r\n"
            << 431 << QByteArray();
        QTest::newRow("body over 4 KiB, by its length")
            << "POST /form" + close + "Content-Length: 5000\r\n\r\n" + QByteArray(5000, 'b') << 413
            << QByteArray();
    }
    void listenerServesRoutesAndRefusesTheRest()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        HttpListener listener;
        echoRoutes(listener);
        QString why;
        // Port 0 lets the system pick a free one; port() tells which.
        QVERIFY2(listener.listen(QHostAddress::LocalHost, 0, &why), qPrintable(why));
        const QByteArray answer = exchange(listener.port(), request);
        QCOMPARE(statusOf(answer), status);
        QVERIFY2(answer.contains(expected), answer.constData());
        // The check above already found the end of the head, so an empty body here really means
        // that none was sent.
        if (request.startsWith("HEAD")) QVERIFY(bodyOf(answer).isEmpty());
    }

    // A body without a length is cut once it outgrows the bound: nothing
    // is answered, the page never runs.
    void chunkedBodyOverTheBoundIsCut()
    {
        HttpListener listener;
        echoRoutes(listener);
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0, nullptr));
        QByteArray request = "POST /form HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
        // Chunk sizes are hexadecimal: 400 is 1024 bytes, and five chunks make 5120, past the 4096
        // allowed. No single chunk is over the bound, so the listener has to add them up.
        for (int i = 0; i < 5; ++i)
            request += "400\r\n" + QByteArray(1024, 'n') + "\r\n";
        request += "0\r\n\r\n";
        const QByteArray answer = exchange(listener.port(), request);
        // A connection closed without an answer gives status 0, which passes here.
        QVERIFY2(statusOf(answer) != 200, answer.left(200).constData());
    }

    // Connections over the limit are closed at once; a silent one goes
    // after the idle time and gives its place back.
    void connectionLimitAndSilentClients()
    {
        HttpListener::Limits limits;
        limits.maxConnections = 2;
        limits.idleTimeoutSecs = 1;
        HttpListener listener(limits);
        echoRoutes(listener);
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0, nullptr));
        QTcpSocket silent[2];
        for (QTcpSocket& s : silent) {
            s.connectToHost(QHostAddress::LocalHost, listener.port());
            QVERIFY(s.waitForConnected());
            s.write("GET /pa"); // and no more
            s.flush();
        }
        // Long enough for both silent clients to be taken in, yet well under the idle second, so
        // they still hold both places.
        QTest::qWait(200);
        const QByteArray request = "GET /page?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        // The short timeout matters: 200 ms of waiting plus at most about 500 ms here stays below
        // the one second after which a silent client would free a place.
        QCOMPARE(statusOf(exchange(listener.port(), request, 500)), 0);
        // The state is looked at first because waitForDisconnected() returns false on a socket
        // that is already unconnected.
        for (QTcpSocket& s : silent)
            QVERIFY(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(3000));
        QCOMPARE(statusOf(exchange(listener.port(), request)), 200);
    }

    // The page passes promtool's check, and what the server did shows.
    void metricsMoveAsTheServerWorks()
    {
        const QString promtool = QStandardPaths::findExecutable("promtool");
        if (promtool.isEmpty()) QSKIP("promtool (Debian's prometheus package) is not installed");
        TestServer server;
        server.config().http = true;
        QVERIFY(server.start());
        const QByteArray before = get(server.server().httpPort(), "/metrics").body;

        const QByteArray body(3000, 'v');
        {
            // The block closes these clients before the second page is fetched. They make three
            // admitted logins (alice, bob, alice again), one refused, one upload and one
            // retrieval, the numbers compared below.
            RawClient alice(server.port());
            alice.login("alice@example.org");
            RawClient bob(server.port());
            bob.login("bob@example.org");
            QVERIFY(!bob.sendMessage("alice@example.org", body).isEmpty());
            // The list comes with the login answer, so alice needs a fresh login to see what bob
            // sent after her first.
            RawClient again(server.port());
            const auto lines = listLines(again.login("alice@example.org"));
            QCOMPARE(lines.size(), 1);
            QCOMPARE(again.retrieve(lines.first()).size(), body.size());
            RawClient stranger(server.port());
            stranger.send("Lnot an address");
            QVERIFY(stranger.answer().startsWith("REFUSED"));
        }
        const Fetched after = get(server.server().httpPort(), "/metrics");
        QCOMPARE(after.status, 200);

        QProcess check;
        check.start(promtool, {"check", "metrics"});
        QVERIFY(check.waitForStarted());
        check.write(after.body);
        // promtool reads the page from standard input until it ends; left open, it would go on
        // waiting for more.
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished());
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

        // sample() gives -1 for a series the first page lacks. Counting that as 0 makes a new
        // counter at 3 a move of 3, not 4.
        const auto moved = [&](const QByteArray& series) {
            return sample(after.body, series) - qMax(0.0, sample(before, series));
        };
        QCOMPARE(moved("kestra_logins_total{outcome=\"admitted\"}"), 3.0);
        QCOMPARE(moved("kestra_logins_total{outcome=\"refused\"}"), 1.0);
        QCOMPARE(moved("kestra_refusals_total{reason=\"Address not accepted by this server\"}"),
                 1.0);
        QCOMPARE(moved("kestra_uploads_total"), 1.0);
        QCOMPARE(moved("kestra_upload_bytes_total"), double(body.size()));
        QCOMPARE(moved("kestra_retrievals_total"), 1.0);
        QCOMPARE(moved("kestra_retrieval_bytes_total"), double(body.size()));
        QVERIFY(moved("kestra_store_call_seconds_count") >= 5);
        QVERIFY(sample(after.body, "kestra_uptime_seconds") > 0);
        // A missing series would be -1, so this checks that the gauge is on the page, whatever its
        // value.
        QVERIFY(sample(after.body, "kestra_links_open{kind=\"plain\"}") >= 0);
    }

    void linksAndTlsHandshakesAreCounted()
    {
        TestServer server;
        server.config().tls = true;
        server.config().http = true;
        QVERIFY(server.start());
        const quint16 http = server.server().httpPort();
        const QByteArray before = get(http, "/metrics").body;
        // Declared before the link, which is given its address, so that it is destroyed after it.
        UserKey key;
        KeyLink link(server.port(), &key);
        QVERIFY(!link.ask("Lalice@example.org").isEmpty());
        QTcpSocket broken; // a handshake that goes nowhere
        broken.connectToHost(QHostAddress::LocalHost, server.port());
        QTRY_COMPARE(broken.state(), QAbstractSocket::ConnectedState);
        // A TLS record header announcing five bytes, then five that form no valid handshake
        // message. The explicit size is needed because the literal holds a zero byte, where a
        // plain string would end.
        broken.write(QByteArray("\x16\x03\x01\x00\x05", 5) + QByteArray(5, '\xff'));
        QTRY_COMPARE(broken.state(), QAbstractSocket::UnconnectedState);
        // Polls until the good link shows as open, so the page read next is not taken too early.
        QTRY_VERIFY(get(http, "/metrics").body.contains("kestra_links_open{kind=\"tls\"} 1"));
        const QByteArray after = get(http, "/metrics").body;
        const auto moved = [&](const QByteArray& series) {
            return sample(after, series) - qMax(0.0, sample(before, series));
        };
        // The failed handshake counts in the total too: one from the link and one from the broken
        // socket.
        QCOMPARE(moved("kestra_tls_handshakes_total"), 2.0);
        QCOMPARE(moved("kestra_tls_handshake_failures_total"), 1.0);
        // A gauge, so its present value is compared and not how far it moved: neither handshake
        // may linger as pending.
        QCOMPARE(sample(after, "kestra_links_open{kind=\"tls-handshake\"}"), 0.0);
    }

    // A balancer's check: 503 with the reason while the store cannot answer
    // within a second (its accounts table held, as a VACUUM FULL or a stuck
    // transaction does), 200 again once it can.
    void healthFollowsTheStore()
    {
        if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
        TestServer server(TestServer::Engine::Postgres);
        server.config().http = true;
        QVERIFY2(server.start(), qPrintable(server.databaseError()));
        const quint16 http = server.server().httpPort();
        QCOMPARE(get(http, "/health").status, 200);

        PgConnection holder;
        QVERIFY(holder.open(server.config().databaseUrl));
        QVERIFY(holder.run("BEGIN"));
        // This mode conflicts even with plain reads, and the lock lasts until the transaction ends
        // at the COMMIT below.
        QVERIFY(holder.run("LOCK TABLE accounts IN ACCESS EXCLUSIVE MODE"));
        QElapsedTimer clock;
        clock.start();
        // get() waits up to ten seconds, so the 503 is the server's own answer and not the test
        // giving up.
        const Fetched held = get(http, "/health");
        QCOMPARE(held.status, 503);
        QCOMPARE(held.body, QByteArray("store did not answer within a second\n"));
        // Leaves slack over the one-second limit while still showing that the answer did not wait
        // for the lock.
        QVERIFY(clock.elapsed() < 3000);
        QVERIFY(holder.run("COMMIT"));
        // Retried, since the server may need a moment after the lock is gone.
        QTRY_COMPARE(get(http, "/health").status, 200);
    }
};

KESTRA_SERVER_TEST_MAIN(TestServerHttp)
#include "test_server_http.moc"
