// A user meets address confirmation by mail: the real client with tls=on
// against the real server with --confirm-addresses, mailing through a real
// SMTP server on loopback. The first login shows why it was refused; once
// the mailed link's button is pressed, Reconnect logs in.

#include "ClientFixture.h"
#include "ClientSteps.h"
#include "ClientTestMain.h"
#include "FakeServer.h"
#include "ServerProcess.h"
#include "SmtpSink.h"
#include "core/FrmClient.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrlQuery>

namespace {
const QString Alice = QStringLiteral("alice@example.org");

// Sends a form and blocks in a local event loop until the reply finishes, then returns the HTTP
// status. Without an HTTP response the attribute is unset and toInt() gives 0, so a comparison
// with 200 fails. Client windows on this thread keep handling events meanwhile.
int post(const QString& url, const QByteArray& form)
{
    QNetworkAccessManager manager;
    // Keeps the request off any application-wide proxy, so it goes straight to the loopback
    // server.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    QNetworkReply* reply = manager.post(request, form);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}
} // namespace

class TestEndToEndConfirm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theMailedLinkGivesTheAddressToTheClientsKey()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        // The port is picked before the server starts because it is passed on the command line;
        // likewise the sink is already running when its url() is read.
        const quint16 http = SmtpSink::freePort();
        ServerProcess server;
        server.setPagerPort(closedLoopbackPort());
        server.setExtraArguments({"--tls", "--http", QStringLiteral("127.0.0.1:%1").arg(http),
                                  "--smtp", sink.url(), "--mail-from", "kestra@example.org",
                                  "--confirm-addresses"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        ClientFixture alice(server.port(), Alice);
        // Has to be set before start(), which begins the login.
        alice.ctx().server.tls = true;
        alice.start();
        QTRY_VERIFY_WITH_TIMEOUT(alice.w().Status->text() ==
                                     QStringLiteral("Confirm your address: a link was sent to "
                                                    "alice@example.org"),
                                 10000);
        QCOMPARE(alice.w().txtLinkstatus->text(), QStringLiteral("Login Refused"));

        // The window can show the refusal before the mail arrives, and constFirst() below needs a
        // non-empty list.
        QVERIFY(sink.waitForMessages(1));
        // \S+ ends the link at the first whitespace. If nothing matches, captured() is empty and
        // the next check fails.
        const QString link = QRegularExpression(QStringLiteral("http://\\S+/confirm\\?t=\\S+"))
                                 .match(QString::fromLatin1(sink.messages().constFirst()))
                                 .captured();
        QVERIFY(!link.isEmpty());
        const QString token = QUrlQuery(QUrl(link)).queryItemValue(QStringLiteral("t"));
        QCOMPARE(post(link.section('?', 0, 0), "t=" + token.toLatin1()), 200);

        QTRY_VERIFY(alice.w().cmdReconnect->isEnabled());
        QTest::mouseClick(alice.w().cmdReconnect, Qt::LeftButton);
        QVERIFY(waitLoggedIn(alice.w()));
    }
};

KESTRA_CLIENT_TEST_MAIN(TestEndToEndConfirm)
#include "test_e2e_confirm.moc"
