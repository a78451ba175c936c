/*
 * Turns the program's arguments into the mode to run in, a filled ServerConfig and, for operator
 * commands, the action, address and key. The options are declared first, then split by
 * QCommandLineParser, then checked step by step: addresses and ports, the table of numbers, memory
 * budgets, database, TLS, mail and at last the command words. Later checks read fields that
 * earlier steps filled, so their order matters. The first problem found ends the parse with
 * Mode::Error and its reason.
 */
#include "ServerCommandLine.h"

#include "PgConnection.h"
#include "keys/Fingerprint.h"
#include "mail/MailHeaderText.h"

#include <QCommandLineParser>
#include <QUrl>
#include <optional>

namespace {

// One row of the table of whole-number options. The member pointer lets a single loop in parse
// store each row's value in its own ServerConfig field.
struct NumberOption {
    const char* name;
    const char* valueName;
    const char* help;
    int ServerConfig::*field;
    int scale = 1; // seconds are kept as milliseconds
    // Both limits are in the unit the user types, so for a timeout they count seconds, not
    // milliseconds.
    int minimum = 1;
    int maximum = std::numeric_limits<int>::max();

    QCommandLineOption option() const
    {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                  QString::fromLatin1(valueName));
    }
};

// Gives nullopt for text that is no whole number, for a value below the minimum and for one that
// would not fit an int once scaled. With a scale of 1000 the largest value taken is 2147483647 /
// 1000 = 2147483, kept as 2147483000; 2147484 is refused.
std::optional<int> toNumber(const QString& text, int minimum, int scale)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Compared before scaling: a value times the scale may not fit either.
    if (!ok || value < minimum || value > std::numeric_limits<int>::max() / scale)
        return std::nullopt;
    // Multiplied as a qlonglong; the check above makes the cast lossless. The callers' minimum is
    // 0 or 1, so only the upper end needs that care.
    return int(value * scale);
}

// The relay's URL: smtp:// or smtps://, a host, no user or password (those
// come from --smtp-credentials: a command line is public).
QString smtpUrlProblem(const QString& text)
{
    // Strict mode makes a malformed URL invalid, where QUrl's default mode would try to mend it.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("smtp") && url.scheme() != QLatin1String("smtps")) ||
        url.host().isEmpty())
        return QStringLiteral("--smtp wants smtp://HOST[:PORT] or smtps://HOST[:PORT]");
    if (!url.userInfo().isEmpty())
        return QStringLiteral("--smtp must not carry a user or password (anyone on this machine "
                              "can read the command line): put them in --smtp-credentials FILE");
    if (url.hasQuery() || url.hasFragment())
        return QStringLiteral("--smtp takes no query or fragment");
    // An empty text means that nothing is wrong; mailLinksProblem and parseMail answer in the same
    // way.
    return {};
}

// ADDR:PORT, an IPv6 address in brackets.
bool toAddressAndPort(const QString& value, QHostAddress* address, quint16* port)
{
    // The last colon is the one before the port, as an IPv6 address has colons of its own:
    // "[::1]:3300" gives port 3300 and, without its brackets, the host "::1".
    const qsizetype colon = value.lastIndexOf(':');
    // Port 0 is accepted, as this is a port to listen on: a socket bound to 0 gets a free port
    // from the system.
    const auto number = toNumber(value.mid(colon + 1), 0, 1);
    QString host = value.left(colon);
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    // Without a colon, both parts are the whole text, and "3300" would pass as a port; the first
    // test refuses it. setAddress reads literal addresses only, so a name such as localhost fails.
    // It is asked last, so a wrong port leaves *address as it was.
    if (colon < 0 || !number || *number > 65535 || !address->setAddress(host)) return false;
    *port = quint16(*number);
    return true;
}

// What address confirmation and notices need, and the base of their links.
QString mailLinksProblem(const ServerConfig& c)
{
    // Reads c.tls, c.mail and c.http, so parse may call this only once those are filled in.
    if (c.confirmAddresses && (!c.tls || !c.mail.enabled()))
        return QStringLiteral("--confirm-addresses needs --tls (an address is given to a key) "
                              "and --smtp (the link is mailed)");
    if (c.mailNotices && !c.mail.enabled()) return QStringLiteral("--mail-notices needs --smtp");
    // Checked whenever it is given, even when neither mail feature is on.
    if (!c.publicUrl.isEmpty()) {
        const QUrl url(c.publicUrl, QUrl::StrictMode);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
            url.hasFragment())
            return QStringLiteral("--public-url wants http(s)://HOST[:PORT][/PATH]");
    }
    // Either option is enough: with a public URL the links have their base, and without one it is
    // made from the --http address.
    if ((c.confirmAddresses || c.mailNotices) && c.publicUrl.isEmpty() && !c.http)
        return QStringLiteral("mailed links need a page to open: give --http ADDR:PORT (and "
                              "--public-url, as users reach it)");
    return {};
}

QString helpText(const QCommandLineParser& parser)
{
    // The parser's own text covers the options and one line on the command words. The commands are
    // written out by hand here, so a change to them in parse has to be made in this text too.
    return parser.helpText() +
           QStringLiteral(
               "\nOperator commands (the server may be running meanwhile):\n"
               "  user add ADDRESS      admit ADDRESS (needed in --closed mode)\n"
               "  user add ADDRESS --key FINGERPRINT\n"
               "                        admit ADDRESS and bind it to that key (private links)\n"
               "  user rebind ADDRESS   free ADDRESS from its key; the next key to log in owns it\n"
               "                        (in --closed mode none until named with user add --key)\n"
               "  user remove ADDRESS   remove ADDRESS and every message waiting for it\n"
               "  user clear ADDRESS    remove every message waiting for ADDRESS, keeping it\n"
               "  user list             list the known addresses, one per line\n"
               "  These take --data DIR or --database URL as well.\n"
               "  fingerprint           print the fingerprint of the server's TLS certificate\n"
               "                        (with --data DIR, or --tls-cert/--tls-key)\n"
               "  migrate               copy the store in --data DIR into the empty\n"
               "                        PostgreSQL database --database URL\n"
               "A database password is taken from PGPASSWORD or the password file\n"
               "(~/.pgpass), never from the command line.\n");
}

QString parseMail(const QCommandLineParser& parser, const QCommandLineOption& smtp,
                  const QCommandLineOption& credentials, const QCommandLineOption& ca,
                  const QCommandLineOption& from, const QCommandLineOption& queue,
                  MailSettings& mail)
{
    // Copied before the checks, so the settings are filled even when a problem is returned; parse
    // then gives up on the whole result.
    mail.smtpUrl = parser.value(smtp);
    mail.credentialsFile = parser.value(credentials);
    mail.caFile = parser.value(ca);
    mail.from = parser.value(from);
    // Asked first because an absent option reads as an empty text, which toNumber would refuse;
    // the limit then keeps its initial value.
    if (parser.isSet(queue)) {
        const auto value = toNumber(parser.value(queue), 1, 1);
        if (!value) return QStringLiteral("--mail-queue wants a whole number of at least 1");
        mail.queueLimit = *value;
    }
    if (!parser.isSet(smtp)) {
        // Without a relay these options would have no effect, so the first one found in this order
        // is named as an error instead of being passed over.
        for (const auto* option : {&credentials, &ca, &from, &queue}) {
            if (parser.isSet(*option))
                return QStringLiteral("--%1 goes with --smtp").arg(option->names().constFirst());
        }
        return {};
    }
    if (const QString why = smtpUrlProblem(mail.smtpUrl); !why.isEmpty()) return why;
    if (!MailHeaderText::mailbox(mail.from))
        return QStringLiteral("--smtp wants --mail-from ADDRESS, a plain address such as "
                              "kestra@example.org");
    return {};
}

} // namespace

// Neither prints nor exits: help and errors come back in result.message, and the caller acts on
// result.mode. Without command words the mode keeps the value it starts with.
ServerCommandLine ServerCommandLine::parse(const QStringList& arguments)
{
    ServerCommandLine result;
    ServerConfig& c = result.config;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kestra reference voice-mail server. Serves logins, message lists, sends,\n"
                       "retrievals and pager look-ups on one port, and tells paging users about\n"
                       "new voice mail."));
    // The defaults named in these texts are only told, not set: no option here is given a default
    // value, so an absent one reads as empty. The real default of a number, address or port is the
    // initial value of its ServerConfig member, and a change there needs a change in the text as
    // well.
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption listen(
        "listen", "Address and port to serve on (default 127.0.0.1:3300).", "ADDR:PORT");
    const QCommandLineOption data(
        "data", "Folder of the message store (default: the per-user data folder).", "DIR");
    const QCommandLineOption database(
        "database",
        "Keep the store in this PostgreSQL database, which several servers may share: a "
        "libpq connection string or URI such as postgresql://kestra@db.example.org/kestra.",
        "URL");
    const QCommandLineOption pagerPort(
        "pager-port", "Port of the users' pagers for new-mail notices (default 3201).", "PORT");
    // An option declared without a value name is a flag and takes no value, as this one and --tls.
    const QCommandLineOption closed("closed",
                                    "Admit only addresses added with 'user add' (default: a "
                                    "first login creates the mailbox).");
    const QCommandLineOption tls("tls", "Serve private (TLS) links only.");
    const QCommandLineOption tlsCert(
        "tls-cert", "Certificate for --tls (PEM; default: one made in the data folder).", "FILE");
    const QCommandLineOption tlsKey("tls-key", "Private key of --tls-cert (PEM).", "FILE");
    const QCommandLineOption sealedOnly(
        "sealed-only",
        "With --tls: refuse unsealed voice mail to users who have a sealing record.");
    const QCommandLineOption smtp(
        "smtp",
        "Send mail through this relay: smtp://HOST[:PORT] (STARTTLS when offered, required with "
        "credentials) or smtps://HOST[:PORT] (TLS from the start).",
        "URL");
    const QCommandLineOption smtpCredentials(
        "smtp-credentials",
        "Owner-only file with the relay's user name on its first line, the password on its "
        "second.",
        "FILE");
    const QCommandLineOption smtpCa(
        "smtp-ca", "Certificates (PEM) to trust for the relay (default: the system's).", "FILE");
    const QCommandLineOption mailFrom("mail-from", "The From address of the server's mail.",
                                      "ADDRESS");
    const QCommandLineOption mailQueue(
        "mail-queue", "Mails that may wait for the relay; more are dropped (default 1000).", "N");
    const QCommandLineOption http(
        "http",
        "Serve HTTP on this address and port: /health, /metrics and the pages mailed links "
        "point to (default: off).",
        "ADDR:PORT");
    const QCommandLineOption confirmAddresses(
        "confirm-addresses",
        "With --tls and --smtp: a key logging in as an address no key owns is refused, and the "
        "address is mailed a link that gives it to that key.");
    const QCommandLineOption mailNotices(
        "mail-notices", "With --smtp: tell a confirmed address of new voice mail by mail while "
                        "its pager is off.");
    const QCommandLineOption publicUrl(
        "public-url",
        "Base of the links the server mails, as its users reach --http (default: http:// and "
        "the --http address).",
        "URL");
    const QCommandLineOption key("key", "With 'user add': the fingerprint of the user's key.",
                                 "FINGERPRINT");
    // clang-format off
    const NumberOption numbers[] = {
        {"max-message-bytes", "N", "Largest message accepted, in bytes (default 8388608).",
         &ServerConfig::maxMessageBytes},
        {"mailbox-limit", "N", "Messages a mailbox holds before sends to it are refused (default 500).",
         &ServerConfig::mailboxLimit},
        {"mailbox-bytes", "BYTES", "Bytes of messages a mailbox holds before sends to it are refused (default 268435456).",
         &ServerConfig::mailboxBytes},
        {"messages-from-one-sender", "N", "Messages one sender may have waiting for one recipient (default 50).",
         &ServerConfig::messagesFromOneSender},
        {"sends-per-minute", "N", "Messages one sender may send in a minute (default 30).",
         &ServerConfig::sendsPerMinute},
        {"new-accounts-per-address", "N", "Accounts one peer address may make in an hour by logging in, in open mode (default 20).",
         &ServerConfig::newAccountsPerAddress},
        {"disk-reserve-mb", "MB", "Free disk space the SQLite store keeps; below it uploads are refused (default 256).",
         &ServerConfig::diskReserveMegabytes, 1, 0},
        {"keep-days", "N", "Days an unretrieved message is kept (default 30).",
         &ServerConfig::keepDays},
        {"keep-retrieved-days", "N", "Days a message is kept after its first retrieval (default 7).",
         &ServerConfig::keepRetrievedDays, 1, 0},
        {"idle-timeout", "SECONDS", "Seconds a logged-in link may stay silent (default 1800).",
         &ServerConfig::idleTimeoutMs, 1000},
        {"stall-timeout", "SECONDS", "Seconds a link may stall before its first request or inside a request (default 30).",
         &ServerConfig::stallTimeoutMs, 1000},
        {"max-connections", "N", "Links served at a time; more are refused at once (default 1000).",
         &ServerConfig::maxConnections},
        {"max-connections-per-address", "N", "Links served at a time from one peer address (default 50).",
         &ServerConfig::maxConnectionsPerAddress},
        {"max-uploads-per-address", "N", "Uploads at a time from one peer address (default 8).",
         &ServerConfig::maxUploadsPerAddress},
        {"ipv6-prefix-length", "BITS", "The per-address limits count an IPv6 peer by this prefix of its address, 1 to 128 (default 64).",
         &ServerConfig::ipv6PrefixLength, 1, 1, 128},
        {"upload-memory", "BYTES", "Memory for the bytes of all uploads in flight (default 67108864).",
         &ServerConfig::uploadMemoryBytes},
        {"upload-memory-per-address", "BYTES", "Of that, what the uploads of one peer address may hold (default: a quarter, at least --max-message-bytes).",
         &ServerConfig::uploadMemoryPerAddressBytes},
        {"output-memory", "BYTES", "Memory for message bytes waiting to go to all peers (default 33554432).",
         &ServerConfig::outputMemoryBytes},
        {"database-connections", "N", "Connections to the database, each with a thread of its own (default 4).",
         &ServerConfig::databaseConnections},
        {"handshakes-per-address", "N", "TLS handshakes one peer address may start a second, and at once; more are closed before their handshake (default 20).",
         &ServerConfig::handshakesPerAddress},
        {"handshake-threads", "N", "Threads for the key work of TLS handshakes, 0 for none beside the event thread (default 2).",
         &ServerConfig::handshakeThreads, 1, 0, 64},
        {"tls-sessions", "N", "TLS sessions kept for returning clients to resume, the oldest forgotten first (default 5000).",
         &ServerConfig::tlsSessionsKept},
        {"lookups-per-key", "N", "Different addresses one key may look up in an hour, on private links (default 30).",
         &ServerConfig::lookupsPerKey},
        {"lookups-per-address", "N", "Different addresses one peer address may look up in an hour (default 120).",
         &ServerConfig::lookupsPerAddress},
        {"http-max-connections", "N", "HTTP connections served at a time (default 64).",
         &ServerConfig::httpMaxConnections},
        {"confirm-interval", "SECONDS", "One confirmation mail per address per this time (default 600).",
         &ServerConfig::confirmIntervalSecs},
        {"confirms-per-peer", "N", "Confirmation mails asked from one peer address (IPv6: its prefix) per hour (default 10).",
         &ServerConfig::confirmsPerPeerPerHour},
        {"confirms-per-hour", "N", "Confirmation mails in all per hour (default 100).",
         &ServerConfig::confirmsPerHour},
        {"notice-interval", "SECONDS", "One new-mail notice per address per this time (default 900).",
         &ServerConfig::noticeIntervalSecs},
        {"min-upload-rate", "BYTES", "Bytes a second an upload must average over each stall time (default 1000).",
         &ServerConfig::minUploadRate, 1, 0},
    };
    // clang-format on
    parser.addOption(help);
    // An option not added here would be an unknown one to the parser. The help lists them in the
    // order they are added.
    parser.addOption(listen);
    parser.addOption(data);
    parser.addOption(database);
    parser.addOption(pagerPort);
    parser.addOption(closed);
    parser.addOption(tls);
    parser.addOption(tlsCert);
    parser.addOption(tlsKey);
    parser.addOption(sealedOnly);
    parser.addOption(key);
    for (const auto* option : {&smtp, &smtpCredentials, &smtpCa, &mailFrom, &mailQueue,
                               &confirmAddresses, &mailNotices, &publicUrl})
        parser.addOption(*option);
    parser.addOption(http);
    // The same table declares the options here and reads their values further down, so a new
    // number needs only a row and its ServerConfig member.
    for (const auto& n : numbers)
        parser.addOption(n.option());
    // Used for the help text only; the parser accepts whatever words come, and they are checked at
    // the end of this function.
    parser.addPositionalArgument(
        "user", "Operator command: user add|remove|rebind|clear|list [ADDRESS], or migrate.",
        "[user ACTION [ADDRESS] | migrate]");

    auto fail = [&result](const QString& why) {
        // The result is returned as filled so far, so with Mode::Error its config may be half set
        // and is not to be used.
        result.mode = Mode::Error;
        result.message = why + QStringLiteral("\nTry --help.");
        return result;
    };
    // parse() reports an error to its caller, where the parser's process() would print it and end
    // the program.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    // Answered before the values are checked: --help with a malformed --listen still shows the
    // help, while an unknown option has already failed above.
    if (parser.isSet(help)) {
        result.mode = Mode::Help;
        result.message = helpText(parser);
        return result;
    }

    // Without --listen the second half is not run, and the address and port keep their initial
    // values.
    if (parser.isSet(listen) && !toAddressAndPort(parser.value(listen), &c.listenAddress, &c.port))
        return fail(QStringLiteral("--listen wants ADDR:PORT, e.g. 0.0.0.0:3300"));
    c.http = parser.isSet(http);
    if (c.http && !toAddressAndPort(parser.value(http), &c.httpAddress, &c.httpPort))
        return fail(QStringLiteral("--http wants ADDR:PORT, e.g. 127.0.0.1:8080"));
    if (parser.isSet(pagerPort)) {
        // A port to reach pagers on, not one to listen on, so 0 is refused here. 65535 is the
        // largest that fits a quint16.
        const auto port = toNumber(parser.value(pagerPort), 1, 1);
        if (!port || *port > 65535) return fail(QStringLiteral("--pager-port wants a port number"));
        c.pagerPort = quint16(*port);
    }
    for (const auto& n : numbers) {
        // Skipping an absent option keeps the member's initial value.
        if (!parser.isSet(QString::fromLatin1(n.name))) continue;
        const auto value = toNumber(parser.value(QString::fromLatin1(n.name)), n.minimum, n.scale);
        // The value is already scaled, so it is divided again to compare it in the user's unit:
        // --idle-timeout 1800 comes back as 1800000 and is compared as 1800. For
        // --ipv6-prefix-length, with a scale of 1, 128 passes and 129 is refused.
        if (!value || *value / n.scale > n.maximum) {
            const QString wanted =
                n.maximum < std::numeric_limits<int>::max()
                    ? QStringLiteral("from %1 to %2").arg(n.minimum).arg(n.maximum)
                    : QStringLiteral("of at least %1").arg(n.minimum);
            return fail(QStringLiteral("--%1 wants a whole number %2").arg(n.name, wanted));
        }
        c.*n.field = *value;
    }
    // Budgets too small for the pieces they are spent in would never be
    // enough: every download would wait for room for good, every upload
    // above the budget would be dropped after its size was taken.
    if (c.outputMemoryBytes < c.bodyChunkBytes)
        return fail(QStringLiteral("--output-memory must hold at least one piece of a message "
                                   "going out: %1 bytes")
                        .arg(c.bodyChunkBytes));
    // The budget checks compare two fields each, so they wait until the whole table is read.
    // Raising one option alone can fail here: --max-message-bytes 100000000 does not fit the
    // default --upload-memory of 67108864.
    if (c.uploadMemoryBytes < c.maxMessageBytes)
        return fail(QStringLiteral("--upload-memory (%1) must hold the largest message "
                                   "(--max-message-bytes %2)")
                        .arg(c.uploadMemoryBytes)
                        .arg(c.maxMessageBytes));
    // The method is asked, not the field, because without --upload-memory-per-address the share is
    // worked out from the other limits.
    if (c.uploadMemoryOfOneAddress() < c.maxMessageBytes)
        return fail(QStringLiteral("--upload-memory-per-address (%1) must hold the largest message "
                                   "(--max-message-bytes %2)")
                        .arg(c.uploadMemoryOfOneAddress())
                        .arg(c.maxMessageBytes));
    // Stays empty without --data; the default folder is not filled in here.
    c.dataDir = parser.value(data);
    c.databaseUrl = parser.value(database);
    // An empty value, as from an unset shell variable, would otherwise look just like no
    // --database at all, since databaseUrl is empty in both cases.
    if (parser.isSet(database) && c.databaseUrl.trimmed().isEmpty())
        return fail(QStringLiteral("--database wants a connection string or URI"));
    // Every local user reads a program's arguments; a password there is
    // out in the clear.
    if (PgConnection::carriesPassword(c.databaseUrl))
        return fail(QStringLiteral("--database must not carry a password (anyone on this machine "
                                   "can read the command line): put it in PGPASSWORD or a "
                                   "password file (PGPASSFILE, ~/.pgpass)"));
    c.closed = parser.isSet(closed);
    c.tls = parser.isSet(tls);
    c.tlsCertFile = parser.value(tlsCert);
    c.tlsKeyFile = parser.value(tlsKey);
    c.sealedOnly = parser.isSet(sealedOnly);
    if (c.sealedOnly && !c.tls)
        return fail(QStringLiteral("--sealed-only needs --tls (nothing is sealed on plain links)"));
    // True when just one of the two is given. Having neither is fine: --tls then uses a
    // certificate made in the data folder.
    if (c.tlsCertFile.isEmpty() != c.tlsKeyFile.isEmpty())
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));

    // Comes before mailLinksProblem, which asks whether mail is enabled.
    if (const QString why =
            parseMail(parser, smtp, smtpCredentials, smtpCa, mailFrom, mailQueue, c.mail);
        !why.isEmpty())
        return fail(why);

    c.confirmAddresses = parser.isSet(confirmAddresses);
    c.mailNotices = parser.isSet(mailNotices);
    c.publicUrl = parser.value(publicUrl);
    if (const QString why = mailLinksProblem(c); !why.isEmpty()) return fail(why);

    const QStringList words = parser.positionalArguments();
    // Tested before the commands, since without words the function returns just below and a stray
    // --key would go unnoticed. The size is compared first because it guards at(0) and at(1).
    if (parser.isSet(key) &&
        (words.size() < 2 || words.at(0) != QLatin1String("user") || words.at(1) != "add"))
        return fail(QStringLiteral("--key goes with 'user add ADDRESS'"));
    if (words.isEmpty()) return result;
    if (words.constFirst() == QLatin1String("migrate")) {
        // Both ends must be named: --data has a default folder elsewhere, but a migration does not
        // fall back on it.
        if (words.size() != 1 || !parser.isSet(data) || !parser.isSet(database))
            return fail(QStringLiteral("usage: migrate --data DIR --database URL"));
        result.mode = Mode::Migrate;
        return result;
    }
    // Compared as a whole list, so "fingerprint" with a further word falls through to the unknown
    // command below.
    if (words == QStringList{QStringLiteral("fingerprint")}) {
        result.mode = Mode::Fingerprint;
        return result;
    }
    if (words.constFirst() != QLatin1String("user") || words.size() < 2)
        return fail(QStringLiteral("unknown command: %1").arg(words.join(' ')));
    result.mode = Mode::User;
    result.userAction = words.at(1);
    // "user list" is two words and the other actions take three. An unknown action counts as
    // wanting an address here, but is refused by the next test whatever its length.
    const bool wantsAddress = result.userAction != QLatin1String("list");
    if (!QStringList{"add", "remove", "rebind", "clear", "list"}.contains(result.userAction) ||
        words.size() != (wantsAddress ? 3 : 2))
        return fail(QStringLiteral("usage: user add|remove|rebind|clear ADDRESS, or user list"));
    // Kept as typed; its form is not checked here.
    if (wantsAddress) result.userAddress = words.at(2);
    // By now --key can be set only with "user add", so the other actions leave userKey untouched.
    // The parsed fingerprint is kept, not the typed text.
    if (parser.isSet(key)) {
        const auto fingerprint = keys::parseFingerprint(parser.value(key));
        if (!fingerprint)
            return fail(QStringLiteral("--key wants a fingerprint: 64 hex digits, colons allowed"));
        result.userKey = *fingerprint;
    }
    return result;
}
