// The operator's command line: values reach the configuration, bad ones are
// refused rather than half-applied.

#include "ServerCommandLine.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using Mode = ServerCommandLine::Mode;

class TestServerCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void listenAddress_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("address"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::newRow("all IPv4") << "0.0.0.0:3301"
                                  << "0.0.0.0" << 3301;
        // Port 0 has to pass as a valid value: binding to it lets the system choose a free port.
        QTest::newRow("loopback, any port") << "127.0.0.2:0"
                                            << "127.0.0.2" << 0;
        // The brackets set the address's own colons apart from the one before the port; the parsed
        // address no longer has them.
        QTest::newRow("IPv6 in brackets") << "[::1]:3300"
                                          << "::1" << 3300;
        QTest::newRow("no port") << "127.0.0.1"
                                 << "" << 0;
        // 65535 is the highest TCP port, so this is the first value beyond the range.
        QTest::newRow("port too big") << "127.0.0.1:65536"
                                      << "" << 0;
        QTest::newRow("host name") << "localhost:3300"
                                   << "" << 0;
    }
    void listenAddress()
    {
        QFETCH(QString, value);
        QFETCH(QString, address);
        QFETCH(int, port);
        const auto cmd = ServerCommandLine::parse({"kestra-server", "--listen", value});
        // For a refused value only the mode is checked; what the configuration then holds is left
        // open.
        if (address.isEmpty()) {
            QCOMPARE(cmd.mode, Mode::Error);
            return;
        }
        QCOMPARE(cmd.mode, Mode::Serve);
        QCOMPARE(cmd.config.listenAddress.toString(), address);
        QCOMPARE(cmd.config.port, port);
    }

    void valuesReachTheConfiguration()
    {
        const auto cmd = ServerCommandLine::parse(
            {"kestra-server", "--data", "/srv/k", "--closed", "--pager-port", "3202",
             "--max-message-bytes", "1000", "--idle-timeout", "5", "--keep-retrieved-days", "0",
             "--upload-memory-per-address", "4000", "--ipv6-prefix-length", "56"});
        QCOMPARE(cmd.mode, Mode::Serve);
        QCOMPARE(cmd.config.dataDir, QStringLiteral("/srv/k"));
        QVERIFY(cmd.config.closed);
        QCOMPARE(cmd.config.pagerPort, 3202);
        QCOMPARE(cmd.config.maxMessageBytes, 1000);
        QCOMPARE(cmd.config.idleTimeoutMs, 5000);
        QCOMPARE(cmd.config.keepRetrievedDays, 0);
        QCOMPARE(cmd.config.uploadMemoryOfOneAddress(), 4000);
        QCOMPARE(cmd.config.ipv6PrefixLength, 56);
    }

    void numbersOutOfRangeAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("zero cap") << QStringList{"--max-message-bytes", "0"};
        QTest::newRow("cap beyond 32 bits") << QStringList{"--max-message-bytes", "4294967296"};
        QTest::newRow("negative time-out") << QStringList{"--stall-timeout", "-1"};
        QTest::newRow("time-out overflowing as ms") << QStringList{"--idle-timeout", "3000000"};
        // Times a thousand, this wraps around 64 bits to about 384 ms.
        QTest::newRow("time-out wrapping around as ms")
            << QStringList{"--idle-timeout", "18446744073709552"};
        QTest::newRow("keep no unretrieved day") << QStringList{"--keep-days", "0"};
        QTest::newRow("pager port zero") << QStringList{"--pager-port", "0"};
        QTest::newRow("no IPv6 prefix") << QStringList{"--ipv6-prefix-length", "0"};
        QTest::newRow("IPv6 prefix beyond 128 bits") << QStringList{"--ipv6-prefix-length", "129"};
        // Budgets no download or upload could ever fit in.
        QTest::newRow("output memory below a body piece")
            << QStringList{"--output-memory", "60000"};
        QTest::newRow("upload memory below the largest message")
            << QStringList{"--max-message-bytes", "3000000", "--upload-memory", "2999999"};
        QTest::newRow("largest message above the default upload memory")
            << QStringList{"--max-message-bytes", "100000000"};
        QTest::newRow("one address's share below the largest message") << QStringList{
            "--max-message-bytes", "3000000", "--upload-memory-per-address", "2999999"};
        // Nothing is sealed on plain links: the option would promise what it cannot keep.
        QTest::newRow("sealed only without TLS") << QStringList{"--sealed-only"};
    }
    void numbersOutOfRangeAreRefused()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(ServerCommandLine::parse(QStringList{"kestra-server"} + arguments).mode,
                 Mode::Error);
    }

    void databaseUrlCarryingAPasswordIsRefused_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refused");
        QTest::newRow("key=value without one") << "host=db.example.org dbname=kestra" << false;
        QTest::newRow("URI without one") << "postgresql://kestra@db.example.org/kestra" << false;
        QTest::newRow("password keyword") << "host=db.example.org password=s3cret" << true;
        QTest::newRow("user:password@ URI")
            << "postgresql://kestra:s3cret@db.example.org/k" << true;
        QTest::newRow("URI parameter") << "postgresql://db.example.org/k?password=s3cret" << true;
    }
    void databaseUrlCarryingAPasswordIsRefused()
    {
        QFETCH(QString, url);
        QFETCH(bool, refused);
        for (const QStringList& words : {QStringList{}, QStringList{"user", "list"},
                                         QStringList{"migrate", "--data", "/srv/k"}}) {
            const auto cmd =
                ServerCommandLine::parse(QStringList{"kestra-server", "--database", url} + words);
            QCOMPARE(cmd.mode == Mode::Error, refused);
            if (refused) {
                QVERIFY(cmd.message.contains("PGPASSWORD"));
                QVERIFY(!cmd.message.contains("s3cret"));
            }
        }
    }

    void mailOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        const QStringList from{"--mail-from", "kestra@example.org"};
        QTest::newRow("smtp") << QStringList{"--smtp", "smtp://relay.example.org:587"} + from << "";
        QTest::newRow("smtps") << QStringList{"--smtp", "smtps://relay.example.org"} + from << "";
        QTest::newRow("other scheme")
            << QStringList{"--smtp", "http://relay.example.org"} + from << "smtp://HOST";
        QTest::newRow("no host") << QStringList{"--smtp", "smtp://"} + from << "smtp://HOST";
        QTest::newRow("password in the URL")
            << QStringList{"--smtp", "smtp://kestra:s3cret@relay.example.org"} + from
            << "--smtp-credentials";
        QTest::newRow("no sender")
            << QStringList{"--smtp", "smtp://relay.example.org"} << "--mail-from";
        QTest::newRow("sender with a second address")
            << QStringList{"--smtp", "smtp://relay.example.org", "--mail-from",
                           "kestra@example.org, evil@example.org"}
            << "--mail-from";
        const QStringList relay = QStringList{"--smtp", "smtp://relay.example.org"} + from;
        QTest::newRow("confirmation without TLS")
            << relay + QStringList{"--confirm-addresses", "--http", "127.0.0.1:8080"} << "--tls";
        QTest::newRow("confirmation without a relay")
            << QStringList{"--tls", "--confirm-addresses", "--http", "127.0.0.1:8080"} << "--smtp";
        QTest::newRow("notices without a relay") << QStringList{"--mail-notices"} << "--smtp";
        QTest::newRow("links with no page to open")
            << relay + QStringList{"--mail-notices"} << "--http";
        QTest::newRow("links to another scheme")
            << relay + QStringList{"--mail-notices", "--public-url", "ftp://example.org/"}
            << "--public-url";
        QTest::newRow("credentials without a relay")
            << QStringList{"--smtp-credentials", "/etc/kestra/smtp"} << "--smtp";
    }
    void mailOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, refusal);
        const auto cmd = ServerCommandLine::parse(QStringList{"kestra-server"} + arguments);
        if (refusal.isEmpty()) {
            QCOMPARE(cmd.mode, Mode::Serve);
            QCOMPARE(cmd.config.mail.smtpUrl, arguments.at(1));
            QCOMPARE(cmd.config.mail.from, QStringLiteral("kestra@example.org"));
            return;
        }
        QCOMPARE(cmd.mode, Mode::Error);
        QVERIFY2(cmd.message.contains(refusal), qPrintable(cmd.message));
        QVERIFY(!cmd.message.contains("s3cret"));
    }

    // Operators read the manual page of the service: it names every option
    // and operator command the program takes.
    void manualPageNamesEveryOptionAndCommand()
    {
        QFile page(QStringLiteral(KESTRA_SERVER_MAN_PAGE));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QString manual =
            QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), "-");
        const QString help = ServerCommandLine::parse({"kestra-server", "--help"}).message;
        const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z-]+"));
        QStringList named;
        for (const auto& m : option.globalMatch(help))
            named << m.captured();
        for (const char* command : {"user add", "user rebind", "user remove", "user clear",
                                    "user list", "fingerprint", "migrate"})
            named << QString::fromLatin1(command);
        QVERIFY(named.size() > 20);
        for (const QString& word : named)
            QVERIFY2(manual.contains(word), qPrintable(word + " is not in the manual page"));
    }

    void userCommands()
    {
        const auto add = ServerCommandLine::parse(
            {"kestra-server", "user", "add", "a@b.org", "--data", "/srv/k"});
        QCOMPARE(add.mode, Mode::User);
        QCOMPARE(add.userAction, QStringLiteral("add"));
        QCOMPARE(add.userAddress, QStringLiteral("a@b.org"));
        QCOMPARE(add.config.dataDir, QStringLiteral("/srv/k"));
        QCOMPARE(ServerCommandLine::parse({"kestra-server", "user", "list"}).mode, Mode::User);
        // Listing takes no address, so a surplus argument is an error rather than being ignored.
        QCOMPARE(ServerCommandLine::parse({"kestra-server", "user", "list", "x"}).mode,
                 Mode::Error);
        // An action the parser does not know is refused even though an argument follows it.
        QCOMPARE(ServerCommandLine::parse({"kestra-server", "user", "drop", "x"}).mode,
                 Mode::Error);
    }
};

QTEST_GUILESS_MAIN(TestServerCommandLine)
#include "test_server_commandline.moc"
