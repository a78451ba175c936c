#pragma once
// Everything an operator can set on the server, with the defaults that a
// small group on one machine or a LAN needs.

#include "StoreTables.h"
#include "mail/MailSettings.h"
#include "wire/Wire.h"

#include <QHostAddress>
#include <QString>

struct ServerConfig {
    QHostAddress listenAddress = QHostAddress::LocalHost;
    quint16 port = wire::ServerPort; // 0 picks a free port (tests)
    QString dataDir;                 // empty: the per-user data folder
    // A libpq connection string or URI: the store is in that PostgreSQL
    // database (shared with other servers) instead of the data folder.
    QString databaseUrl;
    int databaseConnections = 4; // store threads, one connection each
    quint16 pagerPort = wire::PagerPort;
    bool closed = false; // only operator-added addresses may log in

    // Private links: TLS only on the listening port, with the operator's
    // certificate and key, or (both empty) a pair made in the data folder.
    bool tls = false;
    QString tlsCertFile;
    QString tlsKeyFile;
    // Sealed voice mail: unsealed uploads to users with a record are refused.
    bool sealedOnly = false;

    qint32 maxMessageBytes = 8 * 1024 * 1024;
    int mailboxLimit = 500; // stored messages per mailbox
    // What one account can make the store hold for others (see SendLimits):
    // one sender fills a tenth of a mailbox at most, and no sender floods.
    int mailboxBytes = 256 * 1024 * 1024; // bytes waiting per mailbox
    int messagesFromOneSender = 50;       // waiting from one sender for one recipient
    int sendsPerMinute = 30;              // stored from one sender in 60 s
    // Accounts a peer address (an IPv6 peer by its prefix) may make in an
    // hour by logging in, in open mode.
    int newAccountsPerAddress = 20;
    // Free space the SQLite store's disk keeps: below it (with room for the
    // largest message), uploads are refused.
    int diskReserveMegabytes = 256;
    int keepDays = 30;                  // unretrieved messages
    int keepRetrievedDays = 7;          // messages retrieved at least once
    int maxConnections = 1000;          // open links at a time
    int idleTimeoutMs = 30 * 60 * 1000; // logged-in link with no traffic
    int stallTimeoutMs = 30 * 1000;     // before the first request, or inside one
    // A TLS link's whole handshake, from its accept (at most the stall
    // time): one takes a round trip or two and the client's key work, well
    // under a second even far away, and a link that has not finished by
    // then holds a place in the limits for nothing.
    int handshakeTimeoutMs = 10 * 1000;
    // TLS handshakes one peer address may start a second (and at once);
    // a link over that is closed before its handshake. Twenty covers an
    // office behind one address reconnecting at once within seconds.
    int handshakesPerAddress = 20;
    // Threads that do the handshakes' key work, off the event thread that
    // serves every link; 0 does it on the event thread.
    int handshakeThreads = 2;
    // TLS sessions kept for clients to resume (a few kilobytes each, the
    // oldest forgotten first).
    int tlsSessionsKept = 5000;

    // Limits that keep hostile or careless peers from starving the others.
    int maxConnectionsPerAddress = 50;        // open links from one peer address
    int maxUploadsPerAddress = 8;             // uploads at once from one peer address
    int uploadMemoryBytes = 64 * 1024 * 1024; // bytes of all uploads in flight
    // Of those, what the uploads of one peer address may hold; 0: a quarter
    // of uploadMemoryBytes, and never less than the largest message.
    int uploadMemoryPerAddressBytes = 0;
    int outputMemoryBytes = 32 * 1024 * 1024; // message bytes waiting to go to all peers
    int minUploadRate = 1000;                 // bytes a second, averaged over each stall time
    // Different addresses one key (on private links), and one peer address,
    // may look up in an hour: enough to page the people one knows, not to
    // scan the users for where they page from.
    int lookupsPerKey = 30;
    int lookupsPerAddress = 120;
    // An IPv6 peer counts in the per-address limits by this prefix of its
    // address: one host is usually given a /64 and may use all of it.
    int ipv6PrefixLength = 64;

    // Requests that carry an address have no terminator: the request is
    // complete once the link has been quiet for this long.
    int gatherMs = 150;
    int noticeTimeoutMs = 10 * 1000;
    // New-mail notice links open at a time; main() counts them in the
    // descriptors it asks for beyond the links.
    int maxNoticesInFlight = 64;
    int purgeIntervalMs = 60 * 60 * 1000;
    int purgeBatch = 500;           // messages removed per store call
    int bodyChunkBytes = 64 * 1024; // a message body goes out in pieces of this size

    // Mail to the users' own mailboxes, through the operator's relay.
    MailSettings mail;
    // A key logging in as an address no key owns is refused until the
    // address's mailbox has opened a link mailed to it (needs tls, mail).
    bool confirmAddresses = false;
    // A stored message for a confirmed address whose pager is off is told
    // to the address by mail (needs mail).
    bool mailNotices = false;
    QString publicUrl; // base of the mailed links; empty: http:// + the --http address
    int confirmIntervalSecs = 10 * 60; // one confirmation mail per address per this time
    int confirmsPerPeerPerHour = 10;   // confirmation mails asked from one peer address (/64)
    int confirmsPerHour = 100;         // confirmation mails from this store in all
    int noticeIntervalSecs = 15 * 60;  // one new-mail notice per address per this time

    // The HTTP listener for /health, /metrics and the pages mail links
    // point to; off unless an address is given.
    bool http = false;
    QHostAddress httpAddress = QHostAddress::LocalHost;
    quint16 httpPort = 0; // 0 picks a free port (tests)
    int httpMaxConnections = 64;

    SendLimits sendLimits() const
    {
        return {mailboxLimit, mailboxBytes, messagesFromOneSender, sendsPerMinute};
    }

    qint64 uploadMemoryOfOneAddress() const
    {
        // A quarter: it takes four addresses' half-finished uploads to fill
        // the budget that every sender shares, not one.
        return uploadMemoryPerAddressBytes > 0
                   ? uploadMemoryPerAddressBytes
                   : qMax<qint64>(uploadMemoryBytes / 4, maxMessageBytes);
    }
};
