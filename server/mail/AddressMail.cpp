/*
 * Sends users two kinds of mail, confirmation links and new-mail notices, and adds the pages their
 * links open. The store decides what may be sent and when; its callbacks then build a link and
 * text and submit them to the MailSender. start() must succeed before anything is mailed, as it
 * creates that sender, and installPages() must run before links are made if no public URL is
 * configured. Unlike the rest, the page handlers run on the listener's threads.
 */
#include "AddressMail.h"

#include "ConfirmPages.h"
#include "ConfirmToken.h"
#include "MailHeaderText.h"
#include "MailLinks.h"
#include "MailTexts.h"
#include "MessageStore.h"
#include "ServerLog.h"
#include "StorePageBook.h"
#include "UnsubscribeToken.h"
#include "http/HttpListener.h"

#include <QDateTime>

namespace {

qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Rounds up, so that nobody is told to come back too early, and gives at least one minute: 60
// seconds is "1 minute", 61 is "2 minutes", 0 is "1 minute".
QByteArray minutes(qint64 secs)
{
    const qint64 m = qMax<qint64>(1, (secs + 59) / 60);
    return QByteArray::number(m) + (m == 1 ? " minute" : " minutes");
}

// The two prefixes both begin the refusals and serve as their metric labels, so a refusal that
// names an address or a wait must start with one of them.
const QByteArray Busy("Server busy, try again later");
const QByteArray ConfirmPrefix("Confirm your address");
const QByteArray TooManyPrefix("Too many confirmation mails");

} // namespace

// Past blanks and case the whole target must match: " Mail-Notices " does, "mail-notices please"
// does not.
bool AddressMail::asksForNotices(const QByteArray& lookupTarget)
{
    return lookupTarget.trimmed().toLower() == NoticesWord;
}

// "Too many confirmation mails: wait 5 minutes and log in again" is cut to its first four words. A
// refusal with neither prefix is returned whole, so it must be fixed text.
QByteArray AddressMail::metricReason(const QByteArray& refusal)
{
    for (const QByteArray& prefix : {ConfirmPrefix, TooManyPrefix}) {
        if (refusal.startsWith(prefix)) return prefix;
    }
    return refusal;
}

// The config is kept by reference and must outlive this object. The sweep runs at a quarter of the
// notice interval, held between 1 and 60 seconds: an interval of 60 seconds gives 15, one of 3600
// gives 60.
AddressMail::AddressMail(const ServerConfig& config, MessageStore& store, QObject* parent)
    : QObject(parent), m_config(config), m_store(store), m_publicUrl(config.publicUrl)
{
    // Often enough that a notice held back by the interval goes soon after
    // it ends, seldom enough to cost nothing.
    m_noticeSweep.setInterval(int(qBound<qint64>(
        qint64(1000), qint64(m_config.noticeIntervalSecs) * 1000 / 4, qint64(60 * 1000))));
    connect(&m_noticeSweep, &QTimer::timeout, this, &AddressMail::sendDueNotices);
}

AddressMail::~AddressMail() = default;

bool AddressMail::start(QString* error)
{
    std::optional<SmtpCredentials> credentials;
    // Without a credentials file the sender is made with none. A file that is named but does not
    // load stops the start, with no sender created and the sweep not running.
    if (!m_config.mail.credentialsFile.isEmpty()) {
        credentials = SmtpCredentials::load(m_config.mail.credentialsFile, error);
        if (!credentials) return false;
    }
    m_sender = std::make_unique<MailSender>(m_config.mail, std::move(credentials));
    if (m_config.mailNotices) m_noticeSweep.start();
    qCInfo(lcServer).noquote() << QStringLiteral("mail through %1 as %2%3%4")
                                      .arg(m_config.mail.smtpUrl, m_config.mail.from,
                                           m_config.confirmAddresses
                                               ? QStringLiteral(", confirming addresses")
                                               : QString(),
                                           m_config.mailNotices ? QStringLiteral(", notices")
                                                                : QString());
    return true;
}

void AddressMail::installPages(HttpListener& listener, quint16 httpPort)
{
    if (m_publicUrl.isEmpty()) {
        const QHostAddress& a = m_config.httpAddress;
        const QString host = a.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(a.toString())
                                 : a.toString();
        m_publicUrl = QStringLiteral("http://%1:%2").arg(host).arg(httpPort);
    }
    // Shared by the handlers, whose copies in the listener's tables keep it alive after this
    // method returns.
    auto book = std::make_shared<StorePageBook>(m_store, this);
    const auto confirm = [book](const HttpRequest& request) {
        return ConfirmPages::confirm(request, *book, nowSecs());
    };
    const auto unsubscribe = [book](const HttpRequest& request) {
        return ConfirmPages::unsubscribe(request, *book);
    };
    // Both methods lead to the same handler, which gets the method in the request; the GET route
    // answers HEAD as well.
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        listener.route(method, MailLinks::ConfirmPath, confirm);
        listener.route(method, MailLinks::UnsubscribePath, unsubscribe);
    }
}

// Reserves a place within the limits first and mails the link after, so a mail that is not allowed
// is never built. `done` is called once on each path, either before this returns or from the
// store's answer, and even success gives it a refusal text, since the login has to wait for the
// link.
void AddressMail::askConfirmation(const QString& address, const QString& key, const QString& peer,
                                  QObject* context, std::function<void(QByteArray)> done)
{
    if (!MailHeaderText::mailbox(address))
        return done(QByteArray("Address cannot be confirmed by mail: ask the operator"));
    // The store is given only the selector and the hash of the secret; the token's full text goes
    // nowhere but into the mailed link.
    const ConfirmToken::Issued token = ConfirmToken::issue();
    ConfirmationAsk ask{address,
                        key,
                        peer,
                        token.selector,
                        token.secretHash,
                        nowSecs(),
                        m_config.confirmIntervalSecs,
                        m_config.confirmsPerPeerPerHour,
                        m_config.confirmsPerHour};
    m_store.reserveConfirmation(
        ask, context,
        [this, address, key, peer, token, done = std::move(done)](ConfirmationReservation r) {
            using Status = ConfirmationReservation::Status;
            switch (r.status) {
            case Status::Reserved:
                break;
            case Status::AddressWait:
                return done(ConfirmPrefix + ": a link was sent to " + address.toUtf8() +
                            " lately; open it, or wait " + minutes(r.waitSecs) + " for another");
            case Status::PeerWait:
            case Status::ServerWait:
                // The log tells which limit held the mail back, while the client's answer is the
                // same for both.
                qCInfo(lcServer).noquote()
                    << QStringLiteral("confirmation mail to %1 held back: %2 limit")
                           .arg(address, r.status == Status::PeerWait
                                             ? QStringLiteral("peer %1").arg(peer)
                                             : QStringLiteral("server"));
                return done(TooManyPrefix + ": wait " + minutes(r.waitSecs) + " and log in again");
            case Status::Failed:
                return done(Busy);
            }
            const QString link = MailLinks::confirmUrl(m_publicUrl, token.text);
            // Yes means the mail was accepted by the sender, not that it was delivered.
            if (m_sender->submit(MailTexts::confirmation(address, key, link)) !=
                MailSender::Queued::Yes) {
                // No mail went: the reservation should not spend the limits.
                m_store.dropConfirmation(token.selector);
                return done(Busy);
            }
            qCInfo(lcServer).noquote()
                << QStringLiteral("confirmation link for key %1 mailed to %2").arg(key, address);
            done(ConfirmPrefix + ": a link was sent to " + address.toUtf8());
        });
}

// Hands `use` the key that signs unsubscribe links, at once if it is known, otherwise when the
// store answers. Callers must not count on either order.
void AddressMail::withUnsubscribeKey(std::function<void(std::optional<QByteArray>)> use)
{
    if (m_unsubscribeKey) return use(m_unsubscribeKey);
    // The new key is only a proposal: the one the store returns is used and kept, so links follow
    // the stored key.
    m_store.unsubscribeKey(UnsubscribeToken::newKey(), this,
                           [this, use = std::move(use)](std::optional<QByteArray> key) {
                               // A failure is passed on but not remembered, so the next notice
                               // asks the store again.
                               if (key) m_unsubscribeKey = key;
                               use(key);
                           });
}

// Mails one notice whose time the store has already judged. The link needs the unsubscribe key, so
// without one no mail goes out.
void AddressMail::sendNotice(const QString& address, const QString& sender, int count)
{
    withUnsubscribeKey([this, address, sender, count](std::optional<QByteArray> key) {
        if (!key) {
            qCWarning(lcServer).noquote()
                << QStringLiteral("notice to %1 not sent: the store failed").arg(address);
            return;
        }
        const QString link =
            MailLinks::unsubscribeUrl(m_publicUrl, address, UnsubscribeToken::make(address, *key));
        if (m_sender->submit(MailTexts::newVoiceMail(address, sender, count, link)) ==
            MailSender::Queued::Yes)
            qCInfo(lcServer).noquote()
                << QStringLiteral("new-mail notice (%1 message(s)) mailed to %2")
                       .arg(count)
                       .arg(address);
    });
}

void AddressMail::messageStored(const QString& recipient, const QString& sender)
{
    if (!m_config.mailNotices) return;
    // The store records the message and answers with a notice only if one is to go now. Otherwise
    // nothing is sent here, and sendDueNotices() collects what falls due later.
    m_store.noteNewMail(recipient, sender, nowSecs(), m_config.noticeIntervalSecs, this,
                        [this](std::optional<NoticeDue> due) {
                            if (due) sendNotice(due->address, due->sender, due->count);
                        });
}

void AddressMail::loggedIn(const QString& address)
{
    if (m_config.mailNotices) m_store.noticesSeen(address);
}

// The timer's work: fetches notices whose interval has ended, passing 100 as the bound for one
// round, so a large backlog is spread over several ticks.
void AddressMail::sendDueNotices()
{
    constexpr int Batch = 100;
    m_store.takeDueNotices(nowSecs(), m_config.noticeIntervalSecs, Batch, this,
                           [this](std::optional<QList<NoticeDue>> due) {
                               // A failed read counts as an empty list; the timer keeps running,
                               // so the next tick tries again.
                               for (const NoticeDue& notice : due.value_or(QList<NoticeDue>{}))
                                   sendNotice(notice.address, notice.sender, notice.count);
                           });
}

void AddressMail::resumeNotices(const QString& address, QObject* context,
                                std::function<void(QByteArray)> done)
{
    if (!m_config.mailNotices)
        return done(QByteArray("This server sends no new-mail notices by e-mail"));
    // The false clears the stopped mark, which turns the notices back on.
    m_store.setNoticesStopped(
        address, false, context, [address, done = std::move(done)](std::optional<bool> confirmed) {
            // No value is a store failure, answered as busy; false means the address was never
            // confirmed by mail, so there is nothing to turn on.
            if (!confirmed) return done(Busy);
            done(*confirmed ? "New-mail notices by e-mail are on for " + address.toUtf8()
                            : "No notices for " + address.toUtf8() +
                                  ": the address is not confirmed by mail");
        });
}
