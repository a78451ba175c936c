// The server's own mail: messages are proper RFC 5322 mail that nothing from
// a peer can add a header to, they reach a real SMTP server (aiosmtpd on
// loopback) through a bounded queue that tries again after a relay was down
// and is not held by one that stalls; the secrets in the mailed links, and
// the pages behind them, where only a POST changes anything.

#include "ConfirmPages.h"
#include "ConfirmToken.h"
#include "MailSender.h"
#include "SmtpCredentials.h"
#include "SmtpSink.h"
#include "UnsubscribeToken.h"
#include "metrics/ServerMetrics.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>

namespace {

const QString From = QStringLiteral("kestra@example.org");

// The retry and time-out values are far below what a real relay would need, so tests that fail a
// try on purpose end in seconds. A test that needs another attempt count or queue limit changes
// the returned copy before it builds its MailSender.
MailSettings settingsFor(quint16 port)
{
    MailSettings settings;
    settings.smtpUrl = QStringLiteral("smtp://127.0.0.1:%1").arg(port);
    settings.from = From;
    settings.firstRetryMs = 200;
    settings.maxRetryMs = 400;
    settings.submissionTimeoutMs = 2000;
    return settings;
}

OutgoingMail mailTo(const QString& to, const QString& subject = QStringLiteral("Hello"))
{
    return OutgoingMail{to, subject, QStringLiteral("Line one\n"), {}};
}

// The header block of a message as the sink wrote it.
QByteArray headersOf(const QByteArray& message)
{
    // The + 2 keeps the CRLF that ends the last header line. With no blank line in the message
    // indexOf gives -1, so only the first byte is left and headerValue finds nothing in it.
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

// Splitting at '\n' leaves a '\r' on each line, which trimmed() takes off. For "To" the value
// starts at offset 4, past the name, colon and space. The match is case-sensitive, the first one
// wins, and a folded header yields just its first line. A missing header and an empty one both
// come back empty.
QByteArray headerValue(const QByteArray& message, const QByteArray& name)
{
    for (const QByteArray& line : headersOf(message).split('\n')) {
        if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).trimmed();
    }
    return {};
}

// The store's side of the confirmation pages, as the tests arrange it.
class BookOnTheTable : public ConfirmationBook, public NoticeBook {
public:
    // Keyed by the token's selector; the token's secret is kept here only as a hash.
    QHash<QByteArray, ConfirmationRecord> records;
    // Plays a store that cannot answer: each of the four overrides then reports failure in its own
    // way.
    bool failing = false;
    // Counts changes from unused to used, not calls, so a repeated POST leaves it alone.
    int confirmations = 0;
    // Made anew for each book. A test that wants a valid unsubscribe link has to build its token
    // with this same key.
    QByteArray key = UnsubscribeToken::newKey();
    QStringList stopped;

    // Three outcomes that the caller must tell apart: the store failed, no such selector (a
    // default Found), or a copy of the record. The failure is tested first so that it is not
    // mistaken for an unknown link.
    Found find(const QByteArray& selector) override
    {
        if (failing) return {true, {}};
        if (!records.contains(selector)) return {};
        return {false, records.value(selector)};
    }
    // Checking and setting `used` in one call is what makes a link work once. The selector has to
    // be one that find() knows, because operator[] would insert a default record for any other.
    Confirmed confirm(const QByteArray& selector) override
    {
        if (failing) return Confirmed::Failed;
        auto& record = records[selector];
        if (record.used) return Confirmed::AlreadyUsed;
        record.used = true;
        ++confirmations;
        return Confirmed::Yes;
    }
    // An empty optional means that the store could not answer, which is different from having a
    // key that does not match.
    std::optional<QByteArray> unsubscribeKey() override
    {
        if (failing) return std::nullopt;
        return key;
    }
    // The address is noted even when the call reports failure, so `stopped` lists the requests
    // made rather than those that succeeded.
    bool stopNotices(const QString& address) override
    {
        stopped << address;
        return !failing;
    }

    // A link for address and key, made now - age seconds ago.
    QByteArray issue(const QString& address, qint64 createdSecs)
    {
        // createdSecs is a point in time, not an age: callers pass Now - 60 for a link a minute
        // old. The returned text is the only place the secret survives, as the record gets its
        // hash.
        const auto token = ConfirmToken::issue();
        // "ab" 32 times makes a key of 64 hex digits, easy to search for in the page. The closing
        // false marks the link as not yet used.
        records.insert(token.selector,
                       ConfirmationRecord{address, QStringLiteral("ab").repeated(32),
                                          token.secretHash, createdSecs, false});
        return token.text;
    }
};

HttpRequest request(const QByteArray& method, const QByteArray& path,
                    QMultiMap<QByteArray, QByteArray> query,
                    QMultiMap<QByteArray, QByteArray> form = {})
{
    // Query and form stay separate because the pages are tested on where a value came from: a GET
    // carries its token in the query, the confirm button's POST in the form.
    return HttpRequest{method, path, std::move(query), std::move(form), QHostAddress::LocalHost};
}

// The count of the server's mails with this outcome on /metrics.
int mailsCounted(const char* outcome)
{
    // Finds the sample line and reads the number from behind the "} " up to the line's end, so a
    // line ending in "} 7" gives 7. The counts belong to the process and earlier tests add to
    // them, so compare a value from before with one from after. A missing line gives -1, which
    // keeps it apart from a count of 0.
    const QByteArray line = QByteArray("kestra_mails_total{outcome=\"") + outcome + "\"} ";
    const QByteArray page = serverMetrics().page();
    const qsizetype at = page.indexOf(line);
    return at < 0 ? -1
                  : page.mid(at + line.size(), page.indexOf('\n', at) - at - line.size()).toInt();
}

// A self-signed certificate for 127.0.0.1 in dir (cert.pem, key.pem).
bool makeRelayCertificate(const QTemporaryDir& dir)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", dir.filePath("key.pem"), "-out",
                   dir.filePath("cert.pem")});
    // False as well when openssl is not installed, since a process that never started cannot
    // finish.
    return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
}

// A fixed clock handed to the confirm page, so a link's age is exact to the second however slowly
// the test runs.
constexpr qint64 Now = 1'800'000'000;

} // namespace

// Each test builds its own sink, sender or book, so they can run alone or in any order; the
// metrics counters are the one thing that carries over between them.
class TestServerMail : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aMailIsProperRfc5322Mail()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        MailSender sender(settingsFor(sink.port()), std::nullopt);
        // The umlauts in subject and body force both encodings, and the capital E in the domain
        // shows whether the address is passed on as it was given.
        OutgoingMail mail{
            QStringLiteral("Alice@Example.org"),
            QStringLiteral("Neue Sprachnachricht für dich"),
            QStringLiteral("Grüße\n.\nA line of a dot alone, and one more\n"),
            {{"List-Unsubscribe-Post", QStringLiteral("List-Unsubscribe=One-Click")}}};
        // Yes means queued, not delivered: the message goes out later, so the sink has to be
        // waited for before its messages are read.
        QCOMPARE(sender.submit(mail), MailSender::Queued::Yes);
        QVERIFY(sink.waitForMessages(1));
        const QByteArray message = sink.messages().constFirst();

        // The sink records the SMTP envelope as X-Envelope lines, which lets the test check it
        // apart from the From and To headers.
        QCOMPARE(headerValue(message, "X-Envelope-From"), From.toLatin1());
        QCOMPARE(headerValue(message, "X-Envelope-To"), QByteArray("Alice@Example.org"));
        for (const char* name : {"Date", "Message-ID", "From", "To", "Subject", "MIME-Version"})
            QVERIFY2(!headerValue(message, name).isEmpty(), name);
        QVERIFY(QDateTime::fromString(QString::fromLatin1(headerValue(message, "Date")),
                                      Qt::RFC2822Date)
                    .isValid());
        QVERIFY(headerValue(message, "Message-ID").endsWith("@example.org>"));
        QCOMPARE(headerValue(message, "Content-Type"), QByteArray("text/plain; charset=UTF-8"));
        QCOMPARE(headerValue(message, "List-Unsubscribe-Post"),
                 QByteArray("List-Unsubscribe=One-Click"));
        // Beyond ASCII: an encoded subject, a base64 body, both UTF-8.
        QVERIFY(headerValue(message, "Subject").startsWith("=?UTF-8?B?"));
        QCOMPARE(headerValue(message, "Content-Transfer-Encoding"), QByteArray("base64"));
        // The + 4 skips the CRLF CRLF before the body. fromBase64 ignores the line breaks inside
        // the encoded text by default.
        const QByteArray body =
            QByteArray::fromBase64(message.mid(message.indexOf("\r\n\r\n") + 4));
        // The body was submitted with bare LF and comes out with CRLF, the line end that mail text
        // uses.
        QCOMPARE(QString::fromUtf8(body),
                 QStringLiteral("Grüße\r\n.\r\nA line of a dot alone, and one more\r\n"));
    }

    // In SMTP a line of a single dot ends the message data, so the sending side has to double it
    // and the receiver takes the extra dot off again. Without that the mail would stop after
    // "before". The body is plain ASCII here because base64 would hide the dot.
    void aDotLineInAPlainBodyArrivesWhole()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        MailSender sender(settingsFor(sink.port()), std::nullopt);
        QCOMPARE(sender.submit(OutgoingMail{QStringLiteral("bob@example.org"),
                                            QStringLiteral("Hi"),
                                            QStringLiteral("before\n.\nafter\n"),
                                            {}}),
                 MailSender::Queued::Yes);
        QVERIFY(sink.waitForMessages(1));
        const QByteArray message = sink.messages().constFirst();
        // Matching from the blank line to the very end shows that nothing was cut off, added or
        // left doubled.
        QVERIFY2(message.endsWith("\r\n\r\nbefore\r\n.\r\nafter\r\n"), message.constData());
    }

    // Addresses and subjects come from peers; none of these may end up as a
    // header of its own, so none is mailed at all.
    void headerInjectionSendsNoMail_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        const QString subject = QStringLiteral("Hello");
        QTest::newRow("CRLF and a header in the address")
            << "alice@example.org\r\nBcc: eve@example.org" << subject;
        QTest::newRow("LF alone") << "alice@example.org\nBcc: eve@example.org" << subject;
        QTest::newRow("CR alone") << "alice@example.org\rBcc: eve@example.org" << subject;
        QTest::newRow("a second recipient") << "alice@example.org, eve@example.org" << subject;
        QTest::newRow("angle brackets") << "alice@example.org>eve@example.org" << subject;
        QTest::newRow("a quoted local part") << "\"a b\"@example.org" << subject;
        // The length is given because a C string would end at the NUL: 17 characters of address,
        // the NUL and the x make 19.
        QTest::newRow("a NUL") << QString::fromUtf8("alice@example.org\0x", 19) << subject;
        QTest::newRow("no domain") << "alice" << subject;
        QTest::newRow("two at signs") << "alice@eve@example.org" << subject;
        // 250 characters and the 12 of "@example.org" make 262, more than SMTP allows for an
        // address.
        QTest::newRow("over-long") << QString(250, 'a') + "@example.org" << subject;
        QTest::newRow("beyond ASCII") << QStringLiteral("jürgen@example.org") << subject;
        QTest::newRow("CRLF in the subject") << "alice@example.org"
                                             << "Hi\r\nBcc: eve@example.org";
        // U+2028 here and U+0085 in the next row are neither CR nor LF, yet Unicode text handling
        // may treat them as line breaks, so a check for CR and LF alone would let them pass.
        QTest::newRow("a line separator in the subject")
            << "alice@example.org" << QString("Hi") + QChar(0x2028) + "Bcc: eve@example.org";
        QTest::newRow("a C1 control in the subject")
            << "alice@example.org" << QString("Hi") + QChar(0x85) + "Bcc: eve@example.org";
    }
    void headerInjectionSendsNoMail()
    {
        QFETCH(QString, to);
        QFETCH(QString, subject);
        SmtpSink sink;
        QVERIFY(sink.start());
        MailSender sender(settingsFor(sink.port()), std::nullopt);
        // Unfit is decided within submit() itself, so the caller learns of it at once, and
        // pending() shows that the mail never entered the queue.
        QCOMPARE(sender.submit(mailTo(to, subject)), MailSender::Queued::Unfit);
        QCOMPARE(sender.pending(), 0);
        // A good mail behind it is the only one that arrives.
        QCOMPARE(sender.submit(mailTo(QStringLiteral("carol@example.org"))),
                 MailSender::Queued::Yes);
        QVERIFY(sink.waitForMessages(1));
        // Leaves time for a mail that should not exist to turn up before the count is taken.
        QTest::qWait(100);
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY(!sink.messages().constFirst().contains("eve@"));
    }

    void aMailWaitsForARelayThatWasDown()
    {
        // Nothing listens on this port yet, so connections to it are refused until the sink is
        // started on the same number further down.
        const quint16 port = SmtpSink::freePort();
        MailSettings settings = settingsFor(port);
        // High enough that the mail is not given up while the relay is down: with a first retry
        // delay of 200 ms, the 600 ms wait uses up only a few of the 50 tries.
        settings.attempts = 50;
        MailSender sender(settings, std::nullopt);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("alice@example.org"))),
                 MailSender::Queued::Yes);
        QTest::qWait(600); // a few tries meet a closed port
        QCOMPARE(sender.pending(), 1);

        SmtpSink sink;
        QVERIFY(sink.start(port));
        QVERIFY(sink.waitForMessages(1));
        // The sink has the message before the sender has handled the relay's answer, so pending()
        // may still be 1 for a moment.
        QTRY_COMPARE(sender.pending(), 0);
        // Longer than the first retry delay, so a second copy sent by mistake would show up in the
        // count.
        QTest::qWait(300);
        QCOMPARE(sink.messages().size(), 1);
    }

    void aMailIsGivenUpAfterItsTries()
    {
        MailSettings settings = settingsFor(SmtpSink::freePort());
        settings.attempts = 3;
        // Taken before the sender exists, so that just this mail's tries fall between the two
        // readings.
        const int givenUpBefore = mailsCounted("given-up");
        const int retriedBefore = mailsCounted("retried");
        MailSender sender(settings, std::nullopt);
        // The spy has to be connected before submit(), or an early signal could be missed.
        // Argument 0 is the recipient, argument 1 the reason.
        QSignalSpy givenUp(&sender, &MailSender::givenUp);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("alice@example.org"))),
                 MailSender::Queued::Yes);
        QVERIFY(givenUp.wait(10000));
        QCOMPARE(givenUp.constFirst().at(0).toString(), QStringLiteral("alice@example.org"));
        QCOMPARE(sender.pending(), 0);
        // The operator sees it on /metrics.
        QCOMPARE(mailsCounted("given-up"), givenUpBefore + 1);
        // With three attempts the first two failures each lead to another try and count as
        // retried; the third ends it and counts as given up.
        QCOMPARE(mailsCounted("retried"), retriedBefore + 2);
    }

    // The relay takes a message's data and never answers: that try ends at
    // the submission time, the queue stays bounded meanwhile (a further
    // mail is refused at once, not held), and everything goes once the
    // relay answers again. A server stopping meanwhile does not wait for
    // the relay.
    void aStallingRelayHoldsNothingElse()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        sink.setStalling(true);
        MailSettings settings = settingsFor(sink.port());
        // The mail being tried still holds its place: alice under way and bob waiting fill the
        // limit of 2, so carol is turned away.
        settings.queueLimit = 2;
        settings.submissionTimeoutMs = 1500;
        settings.attempts = 20;
        MailSender sender(settings, std::nullopt);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("alice@example.org"))),
                 MailSender::Queued::Yes);
        // Waits until the relay really holds alice's mail, so that the next two are submitted
        // during the stall and not before it.
        QTRY_COMPARE(sink.stalls(), 1);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("bob@example.org"))), MailSender::Queued::Yes);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("carol@example.org"))),
                 MailSender::Queued::QueueFull);

        sink.setStalling(false);
        // The stalled try is not rescued by the relay recovering; it has to run into its 1500 ms
        // limit first and is then repeated, hence the generous wait.
        QVERIFY(sink.waitForMessages(2, 20000));
        QTRY_COMPARE(sender.pending(), 0);
        QStringList recipients;
        for (const QByteArray& message : sink.messages())
            recipients << QString::fromLatin1(headerValue(message, "To"));
        // Sorted because the order of arrival is not promised: bob's mail may overtake alice's
        // while hers waits for its retry.
        recipients.sort();
        QCOMPARE(recipients, (QStringList{"alice@example.org", "bob@example.org"}));
    }
    void stoppingDoesNotWaitForAStallingRelay()
    {
        SmtpSink sink;
        QVERIFY(sink.start());
        sink.setStalling(true);
        MailSettings settings = settingsFor(sink.port());
        // Twice the 60 seconds allowed below, so a destructor that waited for the try to end would
        // clearly fail the test.
        settings.submissionTimeoutMs = 120 * 1000;
        auto sender = std::make_unique<MailSender>(settings, std::nullopt);
        QCOMPARE(sender->submit(mailTo(QStringLiteral("alice@example.org"))),
                 MailSender::Queued::Yes);
        // Without a try under way there would be nothing to abandon, and the timing would prove
        // nothing.
        QTRY_COMPARE(sink.stalls(), 1);
        QElapsedTimer stopping;
        stopping.start();
        sender.reset();
        // Far below the relay's time-out: the try was abandoned, not waited out.
        QVERIFY2(stopping.elapsed() < 60 * 1000, qPrintable(QString::number(stopping.elapsed())));
    }

    // A password goes to the relay only over TLS: STARTTLS on smtp://, TLS
    // from the start on smtps://; a relay that offers no STARTTLS gets
    // nothing (not the password, not the mail). The relay's certificate is
    // checked (here against --smtp-ca).
    void credentialsGoOnlyOverTls_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QStringList>("sinkTls");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("STARTTLS") << "smtp" << QStringList{} << true;
        QTest::newRow("implicit TLS") << "smtps" << QStringList{"--tls"} << true;
        QTest::newRow("no STARTTLS offered") << "smtp" << QStringList{"--plain"} << false;
    }
    void credentialsGoOnlyOverTls()
    {
        QFETCH(QString, scheme);
        QFETCH(QStringList, sinkTls);
        QFETCH(bool, delivered);
        QTemporaryDir dir;
        QVERIFY(makeRelayCertificate(dir));
        QStringList options{"--login", "kestra:s3cret"};
        // A certificate and key without --tls make the sink offer STARTTLS; with --tls it speaks
        // TLS from the first byte. The --plain sink gets neither file.
        if (sinkTls != QStringList{"--plain"})
            options +=
                QStringList{"--cert", dir.filePath("cert.pem"), "--key", dir.filePath("key.pem")} +
                sinkTls;
        SmtpSink sink;
        QVERIFY(sink.start(0, options));
        MailSettings settings = settingsFor(sink.port());
        settings.smtpUrl = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(sink.port());
        // The certificate is self-signed, so it serves as its own authority when given as the CA
        // file.
        settings.caFile = dir.filePath("cert.pem");
        // One try only, so a refused delivery is reported through givenUp at once instead of after
        // retries.
        settings.attempts = 1;
        MailSender sender(settings, SmtpCredentials{"kestra", "s3cret"});
        QSignalSpy givenUp(&sender, &MailSender::givenUp);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("alice@example.org"))),
                 MailSender::Queued::Yes);
        if (delivered) {
            QVERIFY(sink.waitForMessages(1));
            QCOMPARE(headerValue(sink.messages().constFirst(), "X-Sink-Login"),
                     QByteArray("kestra"));
        } else {
            QVERIFY(givenUp.wait(10000));
            // The reason is text that may end up in front of an operator, so the password must not
            // appear in it.
            QVERIFY(!givenUp.constFirst().at(1).toString().contains("s3cret"));
            QCOMPARE(sink.messages().size(), 0);
        }
    }
    // A relay whose certificate is not trusted gets nothing.
    void anUntrustedRelayGetsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(makeRelayCertificate(dir));
        SmtpSink sink;
        QVERIFY(
            sink.start(0, {"--cert", dir.filePath("cert.pem"), "--key", dir.filePath("key.pem")}));
        // caFile is left unset here, so nothing vouches for the self-signed certificate and the
        // single try ends in givenUp.
        MailSettings settings = settingsFor(sink.port());
        settings.attempts = 1;
        MailSender sender(settings, SmtpCredentials{"kestra", "s3cret"});
        QSignalSpy givenUp(&sender, &MailSender::givenUp);
        QCOMPARE(sender.submit(mailTo(QStringLiteral("alice@example.org"))),
                 MailSender::Queued::Yes);
        QVERIFY(givenUp.wait(10000));
        QCOMPARE(sink.messages().size(), 0);
    }

    void credentialsFileMustBeOwnerOnly_data()
    {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("accepted");
        const QByteArray good = "kestra\ns3cret\n";
        QTest::newRow("owner-only") << 0600 << good << true;
        QTest::newRow("owner read only") << 0400 << good << true;
        QTest::newRow("group may read") << 0640 << good << false;
        QTest::newRow("others may read") << 0604 << good << false;
        QTest::newRow("no password") << 0600 << QByteArray("kestra\n") << false;
        QTest::newRow("CRLF lines") << 0600 << QByteArray("kestra\r\ns3cret\r\n") << true;
    }
    void credentialsFileMustBeOwnerOnly()
    {
        QFETCH(int, permissions);
        QFETCH(QByteArray, contents);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("smtp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // Set after writing, since a file of mode 0400 could not be opened for writing again, and
        // set explicitly because the mode at creation depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)) == 0);
        QString why;
        const auto credentials = SmtpCredentials::load(path, &why);
        QCOMPARE(bool(credentials), accepted);
        // Checked for accepted and refused files alike: an explanation may not quote the file's
        // contents.
        QVERIFY(!why.contains("s3cret"));
        if (accepted) {
            QCOMPARE(credentials->user, QStringLiteral("kestra"));
            // In the CRLF row this also shows that the '\r' is stripped; left on, it would become
            // part of the password.
            QCOMPARE(credentials->password, QStringLiteral("s3cret"));
        }
    }
    void credentialsThroughALinkAreRefused()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("smtp"));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kestra\ns3cret\n");
        file.close();
        // The target would be accepted if it were named directly, so the link is the only ground
        // for refusing it.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(target, link));
        QString why;
        QVERIFY(!SmtpCredentials::load(link, &why));
    }

    void tokensAreRandomAndOnlyTheirOwnSecretMatches()
    {
        const auto one = ConfirmToken::issue();
        const auto two = ConfirmToken::issue();
        QVERIFY(one.text != two.text);
        QCOMPARE(ConfirmToken::parse(one.text)->selector, one.selector);
        QVERIFY(ConfirmToken::matches(*ConfirmToken::parse(one.text), one.secretHash));
        QVERIFY(!ConfirmToken::matches(*ConfirmToken::parse(two.text), one.secretHash));
        // The hash is what is kept; the secret is not in it.
        QVERIFY(!one.text.contains(one.secretHash.toHex()));
        // One character changed in the secret part.
        QByteArray forged = one.text;
        // Swaps in a different letter whatever stood there, and one that is still well formed:
        // parse() has to succeed on the next line so that the hash comparison is what rejects it.
        forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
        QVERIFY(!ConfirmToken::matches(*ConfirmToken::parse(forged), one.secretHash));
        // Malformed tokens fail in parse() already: empty, one character short, one too long, and
        // one with a character that tokens do not use.
        for (const QByteArray& bad : {QByteArray(), one.text.chopped(1), one.text + "A",
                                      QByteArray(one.text).replace(0, 1, "+")})
            QVERIFY(!ConfirmToken::parse(bad));
    }

    // A GET (a mail scanner following the link) only shows the address, the
    // key and one button; the button's POST confirms, once.
    void onlyThePostOfTheButtonConfirms()
    {
        BookOnTheTable book;
        // The markup in the address shows whether the page escapes it; unescaped, it would become
        // part of the HTML.
        const QString address = QStringLiteral("alice<b>@example.org");
        const QByteArray token = book.issue(address, Now - 60);
        const HttpResponse shown =
            ConfirmPages::confirm(request("GET", "/confirm", {{"t", token}}), book, Now);
        QCOMPARE(shown.status, 200);
        QCOMPARE(book.confirmations, 0);
        QVERIFY(shown.body.contains("alice&lt;b&gt;@example.org"));
        QVERIFY(!shown.body.contains("alice<b>"));
        QVERIFY(shown.body.contains(QStringLiteral("ab").repeated(32).toLatin1()));
        QCOMPARE(shown.body.count("<form"), 1);
        QVERIFY(shown.body.contains("method=\"post\""));
        // The form carries the token along, so the button's POST can name the link without a
        // query.
        QVERIFY(shown.body.contains("value=\"" + token + "\""));

        const auto posted =
            ConfirmPages::confirm(request("POST", "/confirm", {}, {{"t", token}}), book, Now);
        QCOMPARE(posted.status, 200);
        QCOMPARE(book.confirmations, 1);
        const auto again =
            ConfirmPages::confirm(request("POST", "/confirm", {}, {{"t", token}}), book, Now);
        // A used link answers 410 to the second POST and to a later GET, while the count stays at
        // 1.
        QCOMPARE(again.status, 410);
        QCOMPARE(book.confirmations, 1);
        QCOMPARE(
            ConfirmPages::confirm(request("GET", "/confirm", {{"t", token}}), book, Now).status,
            410);
    }
    void badLinksConfirmNothing_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("forged");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("status");
        // One second past the lifetime, the smallest age in whole seconds that is over it.
        QTest::newRow("a day and a second old")
            << ConfirmToken::LifetimeSecs + 1 << false << false << 410;
        QTest::newRow("a forged secret") << qint64(60) << true << false << 404;
        QTest::newRow("the store cannot answer") << qint64(60) << false << true << 503;
    }
    void badLinksConfirmNothing()
    {
        QFETCH(qint64, age);
        QFETCH(bool, forged);
        QFETCH(bool, failing);
        QFETCH(int, status);
        BookOnTheTable book;
        QByteArray token = book.issue(QStringLiteral("alice@example.org"), Now - age);
        // Keeps the first 12 characters and takes the rest from a fresh token, so the text is well
        // formed but its secret does not fit the stored hash.
        if (forged) token = token.left(12) + ConfirmToken::issue().text.mid(12);
        book.failing = failing;
        for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
            // The token goes into both query and form, so the same call suits GET and POST
            // wherever each looks for it.
            const auto answer = ConfirmPages::confirm(
                request(method, "/confirm", {{"t", token}}, {{"t", token}}), book, Now);
            QCOMPARE(answer.status, status);
        }
        QCOMPARE(book.confirmations, 0);
    }

    // RFC 8058: the mail reader posts "List-Unsubscribe=One-Click" to the
    // link itself; a GET of it only asks.
    void oneClickUnsubscribe()
    {
        BookOnTheTable book;
        const QString address = QStringLiteral("alice@example.org");
        // The token is computed from address and key, so no record per link is stored; the book
        // only has to supply the key.
        const QByteArray token = UnsubscribeToken::make(address, book.key);
        const QMultiMap<QByteArray, QByteArray> link{{"a", address.toUtf8()}, {"t", token}};
        const auto shown = ConfirmPages::unsubscribe(request("GET", "/unsubscribe", link), book);
        QCOMPARE(shown.status, 200);
        QCOMPARE(shown.body.count("<form"), 1);
        QVERIFY(book.stopped.isEmpty());

        // Alice's valid token with bob's address: the token is bound to the address it was made
        // for, so the pair is refused and nobody's notices stop.
        const auto forged = ConfirmPages::unsubscribe(
            request("POST", "/unsubscribe", {{"a", "bob@example.org"}, {"t", token}},
                    {{"List-Unsubscribe", "One-Click"}}),
            book);
        QCOMPARE(forged.status, 404);
        QVERIFY(book.stopped.isEmpty());

        // Address and token stay in the link's query and the form holds only the one-click field,
        // because the mail reader posts that fixed body and knows nothing of the page.
        const auto posted = ConfirmPages::unsubscribe(
            request("POST", "/unsubscribe", link, {{"List-Unsubscribe", "One-Click"}}), book);
        QCOMPARE(posted.status, 200);
        QCOMPARE(book.stopped, QStringList{address});
    }
};

// Runs the tests under a QCoreApplication: there is an event loop for the signals and waits, and
// no display is needed.
QTEST_GUILESS_MAIN(TestServerMail)
#include "test_server_mail.moc"
