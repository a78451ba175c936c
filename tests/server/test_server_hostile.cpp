// Hostile and careless peers against the real server program, one kind at a
// time from an address of their own, while a normal user on another address
// logs in, sends a recording and retrieves a large message: the normal user
// is served, and every hostile link is dropped (or refused with a text) by
// the limits, not left to hold the server. Counts and times are bounded;
// memory figures are for bench/ (the hostile-load row).

#include "ClientSession.h"
#include "KeyLink.h"
#include "MessageLine.h"
#include "RawClient.h"
#include "ResidentMemory.h"
#include "ServerConfig.h"
#include "ServerProcess.h"
#include "SqliteTables.h"
#include "StoreFactory.h"
#include "TestDatabase.h"
#include "wire/Wire.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StallSeconds = 2;
constexpr qint32 LargestMessage = 8 * 1024 * 1024; // the server's default cap
const QString Alice = QStringLiteral("alice@example.org");
const QString Bob = QStringLiteral("bob@example.org");

// A socket connected (or connecting, with SOCK_NONBLOCK in flags) from a
// local address of its own; one that reads nothing has a small receive
// buffer, so that what it leaves unread stays with the server.
int connectFrom(quint16 port, const char* from, bool readsNothing, int flags)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    if (readsNothing) {
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

// A plain non-blocking socket, so that a peer can leave its input unread
// (with a small receive buffer) the way a hostile program does.
class Peer {
public:
    Peer(quint16 port, const char* from, bool readsNothing)
        : m_fd(connectFrom(port, from, readsNothing, SOCK_NONBLOCK)), m_readsNothing(readsNothing)
    {
    }
    ~Peer() { ::close(m_fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(const QByteArray& bytes)
    {
        ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    }
    // Reads what has come (unless this peer reads nothing); keeps the start.
    void read()
    {
        if (m_readsNothing) return;
        char buffer[16384];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
            if (m_start.size() < 256) m_start += QByteArray(buffer, int(n)).left(256);
    }
    QByteArray start() const { return m_start; }
    // The server has closed or reset the link.
    bool dropped()
    {
        read();
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
        return info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_SYN_SENT;
    }

private:
    int m_fd;
    bool m_readsNothing;
    QByteArray m_start;
};

// A peer on a private link that reads nothing once its handshake is
// through: it logs in with `key`, asks for the large message and leaves
// every byte of it unread, with a small receive buffer.
class TlsNonReader {
public:
    TlsNonReader(quint16 port, const char* from, const UserKey& key)
        : m_ctx(SSL_CTX_new(TLS_client_method())), m_fd(connectFrom(port, from, true, 0))
    {
        SSL_CTX_use_certificate_file(m_ctx, qPrintable(key.certificatePath()), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(m_ctx, qPrintable(key.keyPath()), SSL_FILETYPE_PEM);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        // The server's handshake runs off its event thread: this one waits.
        encrypted = SSL_connect(m_ssl) == 1;
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    }
    ~TlsNonReader()
    {
        if (m_ssl) SSL_free(m_ssl);
        ::close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    TlsNonReader(const TlsNonReader&) = delete;
    TlsNonReader& operator=(const TlsNonReader&) = delete;

    void send(const QByteArray& bytes)
    {
        if (encrypted) SSL_write(m_ssl, bytes.constData(), int(bytes.size()));
    }
    bool dropped() const
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
        return info.tcpi_state != TCP_ESTABLISHED;
    }
    bool encrypted = false;

private:
    SSL_CTX* m_ctx;
    int m_fd;
    SSL* m_ssl = nullptr;
};

// Resident memory of a process, in bytes.
qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

enum class Kind { Trickler, NonReader, Flood, Garbage };

struct Step {
    QByteArray bytes;
    int waitMs;
};

// What each kind sends once connected; `line` asks for the large message.
QList<Step> scriptOf(Kind kind, const QByteArray& line)
{
    switch (kind) {
    case Kind::Trickler: // announces the largest message, then one byte at a time
        return {{"L" + wire::toWire(Bob), 400},
                {"S" + wire::toWire(Bob), 400},
                {wire::encodeInt32(LargestMessage), 300}};
    case Kind::NonReader: // asks for the large message and never reads it
        return {{"L" + wire::toWire(Bob), 400}, {"R" + line + "Gg", 300}};
    case Kind::Flood: // connects and stays silent
    case Kind::Garbage:
        return {};
    }
    return {};
}

// What each kind keeps sending, every 200 ms, while its link lasts.
QByteArray tickOf(Kind kind)
{
    switch (kind) {
    case Kind::Trickler:
        return "x";
    case Kind::Garbage:
        return QByteArray(4096, '\xff');
    default:
        return {};
    }
}

using Links = std::vector<std::unique_ptr<Peer>>;

// Links from one address that connect and send nothing, not even a handshake.
Links silentLinks(quint16 port, const char* from, int count)
{
    Links links;
    for (int i = 0; i < count; ++i)
        links.push_back(std::make_unique<Peer>(port, from, false));
    return links;
}

int droppedOf(Links& links)
{
    return int(std::count_if(links.begin(), links.end(), [](auto& p) { return p->dropped(); }));
}

QByteArray recording(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) % 251);
    return bytes;
}

// The real program on either engine, with a look into its store.
struct EngineServer {
    std::optional<TestDatabase> db; // outlives the server
    ServerProcess process;

    // Nothing, or why the row cannot run (a skip when no cluster is given).
    std::optional<QString> prepare(const QString& engine)
    {
        if (engine != QLatin1String("postgresql")) return std::nullopt;
        if (!TestDatabase::available()) return QString::fromLatin1(TestDatabase::skipReason());
        if (!db.emplace().isValid()) return db->error();
        process.setDatabase(db->url());
        return std::nullopt;
    }
    std::unique_ptr<StoreTables> tables() const
    {
        ServerConfig config;
        config.dataDir = process.dataDir();
        if (db) config.databaseUrl = db->url();
        QString error;
        return StoreFactory::openTables(config, error);
    }
};

#define PREPARE_ENGINE(server, engine)                                                             \
    do {                                                                                           \
        if (const auto why = (server).prepare(engine)) {                                           \
            if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());                     \
            QFAIL(qPrintable(*why));                                                               \
        }                                                                                          \
    } while (false)

void engineColumn()
{
    QTest::addColumn<QString>("engine");
}

QStringList engines()
{
    return {QStringLiteral("sqlite"), QStringLiteral("postgresql")};
}

// One row per engine, for cases that need nothing else.
void engineRows()
{
    engineColumn();
    for (const QString& e : engines())
        QTest::newRow(qPrintable(e)) << e;
}

} // namespace

class TestServerHostile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalUserIsServedAndHostilePeersGo_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("refused"); // answered "REFUSED" at once
        // The limits live above the store: they hold on either engine.
        for (const QString e : {"sqlite", "postgresql"}) {
            const auto row = [&e](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(e + ", " + name)) << e;
            };
            row("tricklers of the largest upload") << Kind::Trickler << 10 << 0;
            row("downloaders that never read") << Kind::NonReader << 40 << 0;
            row("silent flood from one address") << Kind::Flood << 60 << 10;
            row("garbage senders") << Kind::Garbage << 20 << 0;
        }
    }
    void normalUserIsServedAndHostilePeersGo()
    {
        QFETCH(Kind, kind);
        QFETCH(int, count);
        QFETCH(int, refused);
        QFETCH(QString, engine);
        std::optional<TestDatabase> db; // outlives the server
        ServerProcess server;
        if (engine == QLatin1String("postgresql")) {
            if (!TestDatabase::available()) QSKIP(TestDatabase::skipReason());
            QVERIFY2(db.emplace().isValid(), qPrintable(db->error()));
            server.setDatabase(db->url());
        }
        server.setExtraArguments({"--stall-timeout", QString::number(StallSeconds)});
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        const QByteArray large = recording(LargestMessage);
        {
            RawClient bob(server.port());
            bob.login(Bob);
            QCOMPARE(bob.sendMessage(Bob, large), QByteArray(ClientSession::StoredAnswer));
        }
        QByteArray line;
        {
            RawClient bob(server.port());
            const auto lines = listLines(bob.login(Bob));
            QCOMPARE(lines.size(), 1);
            line = lines[0];
        }

        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < count; ++i)
            peers.push_back(
                std::make_unique<Peer>(server.port(), "127.0.0.2", kind == Kind::NonReader));
        QTest::qWait(100);
        for (const Step& step : scriptOf(kind, line)) {
            for (auto& p : peers) {
                p->read();
                p->send(step.bytes);
            }
            QTest::qWait(step.waitMs);
        }
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            for (auto& p : peers) {
                p->read();
                if (!tickOf(kind).isEmpty() && !p->dropped()) p->send(tickOf(kind));
            }
        });
        ticker.start(200);
        QTest::qWait(500);

        // The normal user, from another address, meanwhile.
        {
            RawClient alice(server.port());
            QCOMPARE(alice.login(Alice).mid(wire::LeadFieldLength),
                     QByteArray(wire::NoMessagesMarker));
            QCOMPARE(alice.sendMessage(Bob, recording(165 * 1024)),
                     QByteArray(ClientSession::StoredAnswer));
            RawClient bob(server.port());
            QCOMPARE(listLines(bob.login(Bob)).size(), 2);
            QCOMPARE(bob.retrieve(line), large);
        }

        const auto allDropped = [&] {
            return std::all_of(peers.begin(), peers.end(), [](auto& p) { return p->dropped(); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allDropped(), qPrintable(server.stderrText().right(3000)),
                                  4 * StallSeconds * 1000);
        const auto refusals = std::count_if(peers.begin(), peers.end(), [](auto& p) {
            return p->start().startsWith("REFUSED  Too many connections");
        });
        QCOMPARE(int(refusals), refused);
    }

    // On private links the output bounds count the ciphertext not yet
    // sent: peers that ask for the largest message and read nothing hold
    // no more than the output budget, are reset after the stall time, and
    // the message does not count as retrieved.
    void nonReadersOnPrivateLinksHoldOnlyTheOutputBudget()
    {
        constexpr int NonReaders = 40;
        constexpr qint64 OutputBudget = 32 * 1024 * 1024; // the default
        ServerProcess server;
        // Forty links from one address at once: more than the handshake budget.
        server.setExtraArguments({"--tls", "--stall-timeout", QString::number(StallSeconds),
                                  "--handshakes-per-address", "100"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        UserKey bobsKey, alicesKey;
        const QByteArray large = recording(LargestMessage);
        QByteArray line;
        {
            KeyLink bob(server.port(), &bobsKey);
            const auto lines = listLines(bob.ask("L" + wire::toWire(Bob)));
            QCOMPARE(lines.size(), 0);
            QCOMPARE(bob.sendMessage(Bob, large), QByteArray(ClientSession::StoredAnswer));
        }
        {
            KeyLink bob(server.port(), &bobsKey);
            const auto lines = listLines(bob.ask("L" + wire::toWire(Bob)));
            QCOMPARE(lines.size(), 1);
            line = lines[0];
        }
        const qint64 before = residentBytes(server.pid());

        std::vector<std::unique_ptr<TlsNonReader>> peers;
        for (int i = 0; i < NonReaders; ++i) {
            peers.push_back(std::make_unique<TlsNonReader>(server.port(), "127.0.0.2", bobsKey));
            QVERIFY2(peers.back()->encrypted, qPrintable(server.stderrText().right(2000)));
            peers.back()->send("L" + wire::toWire(Bob));
        }
        QTest::qWait(400);
        for (auto& p : peers)
            p->send("R" + line + "Gg");
        qint64 peak = 0;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this,
                [&] { peak = qMax(peak, residentBytes(server.pid())); });
        sampler.start(50);

        // A user from another address is served meanwhile.
        {
            KeyLink alice(server.port(), &alicesKey, "127.0.0.1", "127.0.0.3");
            QCOMPARE(alice.ask("L" + wire::toWire(Alice)).mid(wire::LeadFieldLength),
                     QByteArray(wire::NoMessagesMarker));
        }
        const auto allDropped = [&] {
            return std::all_of(peers.begin(), peers.end(), [](auto& p) { return p->dropped(); });
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allDropped(), qPrintable(server.stderrText().right(3000)),
                                  4 * StallSeconds * 1000);
        sampler.stop();
        if (ResidentSizeIsMeaningful)
            QVERIFY2(peak - before <= OutputBudget + 20 * 1024 * 1024,
                     qPrintable(QStringLiteral("resident memory from %1 to %2 MB")
                                    .arg(before >> 20)
                                    .arg(peak >> 20)));
        // Every link was reset above; why is exact in the normal build. Under
        // ASan a link whose request the slowed server took late may end on
        // another deadline first.
        const int notReading = int(server.stderrText().count("dropped: the peer does not read"));
        if (AddressSanitized)
            QVERIFY(notReading > 0);
        else
            QCOMPARE(notReading, NonReaders);

        server.stop();
        SqliteTables store;
        QVERIFY(store.open(server.dataDir()));
        QCOMPARE(store.retrievedAt(*MessageLine::idOf(line)), std::nullopt);
    }

    // On a TLS server a link takes its place in the limits when it is
    // accepted: links that never start a handshake count with the sessions
    // of their address and towards the total, are closed at once beyond
    // either, and go at the handshake deadline, so a user from another
    // address logs in throughout.
    void linksAwaitingAHandshakeKeepToTheirShare()
    {
        ServerProcess server;
        server.setExtraArguments(
            {"--tls", "--max-connections", "20", "--max-connections-per-address", "5"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const quint16 port = server.port();

        Links flood = silentLinks(port, "127.0.0.1", 20);
        QTRY_VERIFY2(droppedOf(flood) >= 15, qPrintable(server.stderrText().right(2000)));
        QCOMPARE(droppedOf(flood), 15);

        UserKey key;
        KeyLink alice(port, &key, "127.0.0.1", "127.0.0.2");
        QVERIFY2(alice.encrypted, qPrintable(server.stderrText().right(2000)));
        QCOMPARE(alice.ask("L" + wire::toWire(Alice)).mid(wire::LeadFieldLength),
                 QByteArray(wire::NoMessagesMarker));
        // Alice's session is one of her address's five.
        Links beside = silentLinks(port, "127.0.0.2", 5);
        QTRY_VERIFY(droppedOf(beside) >= 1);
        QCOMPARE(droppedOf(beside), 1);

        // Ten held; two more addresses bring the total to twenty, the most.
        Links third = silentLinks(port, "127.0.0.3", 5);
        Links fourth = silentLinks(port, "127.0.0.4", 5);
        Links beyond = silentLinks(port, "127.0.0.5", 1);
        QTRY_COMPARE(droppedOf(beyond), 1);
        QCOMPARE(droppedOf(third) + droppedOf(fourth), 0);
        QVERIFY(!alice.waitClosed(0));

        // The handshake deadline ends the silent links and frees their places.
        QTRY_VERIFY_WITH_TIMEOUT(droppedOf(flood) == 20, 20000);
        KeyLink again(port, &key, "127.0.0.1", "127.0.0.1");
        QVERIFY2(again.encrypted, qPrintable(server.stderrText().right(2000)));
    }

    // Only what mail can be sent to is an address: look-alikes (a soft
    // hyphen, a Latin-1 letter) and malformed ones are refused on login,
    // send and lookup with the usual texts; case is folded.
    void onlyRealAddressesAreAdmitted_data()
    {
        engineColumn();
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("kept"); // empty: refused
        const QByteArray longLocal(65, 'a');
        for (const QString& e : engines()) {
            const auto row = [&e](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(e + ", " + name)) << e;
            };
            row("soft hyphen") << QByteArray("p\xad"
                                             "al@example.org")
                               << "";
            row("Latin-1 letter") << QByteArray("p\xe4l@example.org") << "";
            row("Latin-1 letter in the domain") << QByteArray("pal@ex\xe4mple.org") << "";
            row("no at sign") << QByteArray("pal.example.org") << "";
            row("two at signs") << QByteArray("pal@x@example.org") << "";
            row("leading dot") << QByteArray(".pal@example.org") << "";
            row("two dots in a row") << QByteArray("p..al@example.org") << "";
            row("quoted local part") << QByteArray("\"pal\"@example.org") << "";
            row("local part over 64") << longLocal + "@example.org"
                                      << "";
            row("empty domain") << QByteArray("pal@") << "";
            row("empty label") << QByteArray("pal@example..org") << "";
            row("label starting with a hyphen") << QByteArray("pal@-example.org") << "";
            row("underscore in the domain") << QByteArray("pal@ex_ample.org") << "";
            row("address literal") << QByteArray("pal@[127.0.0.1]") << "";
            row("blank inside") << QByteArray("pal @example.org") << "";
            row("upper case folded") << QByteArray("Pal@Example.ORG") << "pal@example.org";
            row("dot-atom punctuation") << QByteArray("o'neil+tag.x@mail-1.example.org")
                                        << "o'neil+tag.x@mail-1.example.org";
            row("blanks around") << QByteArray(" pal@example.org\t") << "pal@example.org";
        }
    }
    void onlyRealAddressesAreAdmitted()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, address);
        QFETCH(QString, kept);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        const quint16 port = server.process.port();

        RawClient peer(port);
        peer.send("L" + address);
        const QByteArray login = peer.answer();
        if (kept.isEmpty()) {
            QCOMPARE(login, QByteArray("REFUSED  Address not accepted by this server\r\n"));
        } else {
            QCOMPARE(login.mid(wire::LeadFieldLength), QByteArray(wire::NoMessagesMarker));
        }
        QCOMPARE(server.tables()->accounts(), kept.isEmpty() ? QStringList() : QStringList{kept});

        RawClient alice(port);
        alice.login(Alice);
        alice.send("S" + address);
        QCOMPARE(alice.answer(),
                 kept.isEmpty() ? QByteArray("Unknown recipient") : QByteArray("G"));
        RawClient lookup(port);
        lookup.send("P" + wire::toWire(Alice) + " " + address);
        QCOMPARE(lookup.answer(), kept.isEmpty() ? QByteArray("Address not accepted by this server")
                                                 : QByteArray("User is not paging"));
    }

    // An account kept from before the rule stays as it was: nobody logs in
    // as it, and the operator can still see and remove it.
    void oddAddressAlreadyStoredIsKeptButNotServed_data() { engineRows(); }
    void oddAddressAlreadyStoredIsKeptButNotServed()
    {
        QFETCH(QString, engine);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        const QString odd = QStringLiteral("p\u00adal@example.org");
        QVERIFY(server.tables()->addAccount(odd, 0));

        RawClient peer(server.process.port());
        QCOMPARE(peer.login(odd), QByteArray("REFUSED  Address not accepted by this server\r\n"));
        QCOMPARE(server.tables()->accounts(), QStringList{odd});
        QString listed;
        QCOMPARE(server.process.runCommand({"user", "list"}, &listed), 0);
        QCOMPARE(listed, odd + "\n");
        QCOMPARE(server.process.runCommand({"user", "remove", odd}), 0);
        QCOMPARE(server.tables()->accounts(), QStringList());
    }

    // A lookup tells where a user pages from: one key, or one peer address
    // with any number of keys, cannot scan the users for it. An address
    // asked for again within the hour costs nothing.
    void lookupScansAreRefused_data() { engineRows(); }
    void lookupScansAreRefused()
    {
        QFETCH(QString, engine);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        server.process.setExtraArguments(
            {"--tls", "--lookups-per-key", "3", "--lookups-per-address", "5"});
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        const quint16 port = server.process.port();
        UserKey a, b;
        QVERIFY(KeyLink(port, &a).ask("L" + wire::toWire(Alice)).startsWith(" "));
        QVERIFY(KeyLink(port, &b).ask("L" + wire::toWire(Bob)).startsWith(" "));
        const auto lookup = [port](const UserKey& key, const QString& own, int n) {
            return KeyLink(port, &key)
                .ask("P" + wire::toWire(own) + " user" + QByteArray::number(n) + "@example.org");
        };
        const QByteArray served("User is not paging");
        const QByteArray refused("Too many lookups, try again later");
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(lookup(a, Alice, n), served);
        QCOMPARE(lookup(a, Alice, 4), refused);
        QCOMPARE(lookup(a, Alice, 1), served);
        // Another key from the same address has the address's rest.
        QCOMPARE(lookup(b, Bob, 5), served);
        QCOMPARE(lookup(b, Bob, 6), served);
        QCOMPARE(lookup(b, Bob, 7), refused);
        QCOMPARE(lookup(b, Bob, 1), served);
    }

    // One account cannot fill another's mailbox, nor send without end: each
    // bound answers the sender with a text its client shows, and the
    // operator frees a mailbox with `user clear`.
    void sendersKeepToTheirShare_data()
    {
        engineColumn();
        QTest::addColumn<QString>("bound");
        for (const QString& e : engines()) {
            for (const char* bound : {"from one sender", "per minute", "bytes"})
                QTest::newRow(qPrintable(e + ", " + bound)) << e << QString::fromLatin1(bound);
        }
    }
    void sendersKeepToTheirShare()
    {
        QFETCH(QString, engine);
        QFETCH(QString, bound);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        server.process.setExtraArguments({"--messages-from-one-sender", "3", "--sends-per-minute",
                                          "4", "--mailbox-bytes", "20000"});
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        const quint16 port = server.process.port();
        const QString mallory = QStringLiteral("mallory@example.org");
        for (const QString& a : {Alice, Bob, mallory, QStringLiteral("carol@example.org")})
            RawClient(port).login(a);
        RawClient sender(port);
        sender.login(mallory);
        const auto asked = [&sender](const QString& to) {
            sender.send("S" + wire::toWire(to));
            return sender.answer();
        };
        const QByteArray stored(ClientSession::StoredAnswer);
        if (bound == QLatin1String("from one sender")) {
            for (int i = 0; i < 3; ++i)
                QCOMPARE(sender.sendMessage(Bob, recording(100)), stored);
            QCOMPARE(asked(Bob), QByteArray("U Too many of your messages are waiting for this "
                                            "recipient"));
            RawClient alice(port);
            alice.login(Alice);
            QCOMPARE(alice.sendMessage(Bob, recording(100)), stored);
            QCOMPARE(server.process.runCommand({"user", "clear", Bob}), 0);
            QCOMPARE(server.tables()->messageCount(Bob), 0);
            QCOMPARE(sender.sendMessage(Bob, recording(100)), stored);
        } else if (bound == QLatin1String("per minute")) {
            for (const QString& to : {Alice, Bob, Alice, Bob})
                QCOMPARE(sender.sendMessage(to, recording(100)), stored);
            QCOMPARE(asked(QStringLiteral("carol@example.org")),
                     QByteArray("U Too many messages sent, try again in a minute"));
        } else {
            QCOMPARE(sender.sendMessage(Bob, recording(15000)), stored);
            // Over the bytes only with its body: not stored, no acknowledgment.
            QCOMPARE(asked(Bob), QByteArray("G"));
            sender.send(wire::encodeInt32(6000));
            QCOMPARE(sender.answer(), QByteArray("g"));
            sender.send(recording(6000));
            QVERIFY(sender.waitClosed());
            QCOMPARE(sender.takeReceived(), QByteArray());
            RawClient again(port);
            again.login(mallory);
            QCOMPARE(again.sendMessage(Bob, recording(5000)), stored);
            again.send("S" + wire::toWire(Bob));
            QCOMPARE(again.answer(), QByteArray("U Recipient's mailbox is full"));
            QCOMPARE(server.tables()->messageCount(Bob), 2);
        }
    }

    // Sends under way at once, on one server or two sharing a database,
    // pass the send request together; the store's own check, inside the
    // transaction, lets exactly as many in as the mailbox holds.
    void concurrentSendsStopExactlyAtTheLimit_data() { engineRows(); }
    void concurrentSendsStopExactlyAtTheLimit()
    {
        QFETCH(QString, engine);
        constexpr int Limit = 10;
        constexpr int Senders = 16;
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        const QStringList options{"--mailbox-limit", QString::number(Limit),
                                  "--max-uploads-per-address", QString::number(Senders)};
        server.process.setExtraArguments(options);
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        ServerProcess second; // PostgreSQL: half the senders on another server
        std::vector<quint16> ports{server.process.port()};
        if (server.db) {
            second.setDatabase(server.db->url());
            second.setExtraArguments(options);
            QVERIFY2(second.start(), qPrintable(second.errorString()));
            ports.push_back(second.port());
        }
        RawClient(ports[0]).login(Bob);
        std::vector<std::unique_ptr<RawClient>> senders;
        const QByteArray body = recording(20000);
        for (int i = 0; i < Senders; ++i) {
            auto& c = *senders.emplace_back(std::make_unique<RawClient>(ports[i % ports.size()]));
            c.login(QStringLiteral("sender%1@example.org").arg(i));
            c.send("S" + wire::toWire(Bob));
            QCOMPARE(c.answer(), QByteArray("G"));
            c.send(wire::encodeInt32(qint32(body.size())));
            QCOMPARE(c.answer(), QByteArray("g"));
        }
        for (auto& c : senders)
            c->send(body);
        // Each is acknowledged, or closed without a word.
        std::vector<QByteArray> answers(senders.size());
        const auto settled = [&] {
            bool all = true;
            for (size_t i = 0; i < senders.size(); ++i) {
                answers[i] += senders[i]->takeReceived();
                all = all && (answers[i] == ClientSession::StoredAnswer ||
                              (answers[i].isEmpty() && !senders[i]->isConnected()));
            }
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
        QCOMPARE(int(std::count(answers.begin(), answers.end(),
                                QByteArray(ClientSession::StoredAnswer))),
                 Limit);
        QCOMPARE(server.tables()->messageCount(Bob), Limit);
    }

    // In open mode a first login makes an account: one peer address makes
    // only so many an hour, and logs in to the ones it has all the same.
    void newAccountsPerAddressAreBounded_data() { engineRows(); }
    void newAccountsPerAddressAreBounded()
    {
        QFETCH(QString, engine);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        server.process.setExtraArguments({"--new-accounts-per-address", "3"});
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        const quint16 port = server.process.port();
        const auto login = [port](const QString& address, const char* from) {
            return RawClient(port, QString::fromLatin1(from)).login(address);
        };
        const QByteArray none(wire::NoMessagesMarker);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(login(QStringLiteral("new%1@example.org").arg(i), "127.0.0.2")
                         .mid(wire::LeadFieldLength),
                     none);
        QCOMPARE(
            login("new3@example.org", "127.0.0.2"),
            QByteArray("REFUSED  Too many new accounts from your address, try again later\r\n"));
        QCOMPARE(login("new0@example.org", "127.0.0.2").mid(wire::LeadFieldLength), none);
        QCOMPARE(login("new3@example.org", "127.0.0.3").mid(wire::LeadFieldLength), none);
        QCOMPARE(server.tables()->accounts().size(), 4);
    }

    // Below the disk reserve no upload starts; the sender is told why.
    void diskReserveRefusesUploads()
    {
        ServerProcess server;
        server.setExtraArguments({"--disk-reserve-mb", "2000000000"});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        RawClient bob(server.port());
        bob.login(Bob);
        bob.send("S" + wire::toWire(Bob));
        QCOMPARE(bob.answer(), QByteArray("U Server is short of disk space, try again later"));
    }

    // A link holds the key's binding only while the key owns the address:
    // once the operator frees it and another key claims it (here on another
    // server of the store, with PostgreSQL), the old key's open link is
    // ended at its next request, before anything is served.
    void aLinkEndsWithItsKeysBinding_data() { engineRows(); }
    void aLinkEndsWithItsKeysBinding()
    {
        QFETCH(QString, engine);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        server.process.setExtraArguments({"--tls"});
        QVERIFY2(server.process.start(), qPrintable(server.process.errorString()));
        ServerProcess second;
        quint16 claimPort = server.process.port();
        if (server.db) {
            second.setDatabase(server.db->url());
            second.setExtraArguments({"--tls"});
            QVERIFY2(second.start(), qPrintable(second.errorString()));
            claimPort = second.port();
        }
        UserKey old, thief;
        KeyLink held(server.process.port(), &old);
        QVERIFY(held.ask("L" + wire::toWire(Alice)).startsWith(" "));
        const QByteArray probe("Rno such line\r\n");
        QCOMPARE(held.ask(probe), QByteArray(ClientSession::NotFoundAnswer));

        QCOMPARE(server.process.runCommand({"user", "rebind", Alice}), 0);
        QVERIFY(KeyLink(claimPort, &thief).ask("L" + wire::toWire(Alice)).startsWith(" "));
        held.send(probe);
        QVERIFY(held.waitClosed());
        QTRY_VERIFY(server.process.stderrText().contains("the key no longer owns " + Alice));
    }

    // Nothing the server writes is for other users, whatever the umask it
    // is started with and even in a data folder made beforehand for all
    // to read: the store and its logs, the key it makes.
    void filesTheServerMakesAreOwnerOnly_data() { engineRows(); }
    void filesTheServerMakesAreOwnerOnly()
    {
        QFETCH(QString, engine);
        EngineServer server;
        PREPARE_ENGINE(server, engine);
        const QString data = server.process.dataDir();
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup |
                                                QFile::ReadOther | QFile::ExeOther));
        server.process.setExtraArguments({"--tls"});
        const mode_t before = ::umask(0);
        const bool started = server.process.start();
        ::umask(before);
        QVERIFY2(started, qPrintable(server.process.errorString()));
        UserKey key;
        KeyLink alice(server.process.port(), &key);
        QVERIFY(alice.encrypted);
        alice.ask("L" + wire::toWire(Alice));
        QCOMPARE(alice.sendMessage(Alice, recording(5000)),
                 QByteArray(ClientSession::StoredAnswer));

        const auto modeOf = [](const QString& path) {
            struct stat info {};
            ::lstat(QFile::encodeName(path).constData(), &info);
            return int(info.st_mode & 07777);
        };
        QCOMPARE(modeOf(data), 0700);
        QStringList files;
        for (QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            files << QFileInfo(path).fileName();
            QCOMPARE(modeOf(path), QFileInfo(path).isDir() ? 0700 : 0600);
        }
        // The key and certificate, and on SQLite the store with its log.
        QVERIFY2(files.size() >= (engine == QLatin1String("sqlite") ? 5 : 2),
                 qPrintable(files.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestServerHostile)
#include "test_server_hostile.moc"
