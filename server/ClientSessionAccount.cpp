// The account conversations of a client session: logging in, looking up
// a pager, turning a pager off or on.
#include "ClientSession.h"

#include "KeyAccess.h"
#include "MailAddress.h"
#include "MessageLine.h"
#include "MessageStore.h"
#include "ServerConfig.h"
#include "mail/AddressMail.h"
#include "metrics/ServerMetrics.h"
#include "wire/Wire.h"

#include <QHostAddress>

// Answers logins, pager look-ups and pager switches, asking the store and, on a link with a client
// key, KeyAccess first. Each address is normalized before use; a keyed link must then pass the
// ownership check before the account or pager is touched, while a plain link goes straight on.
// Store replies come back through whileOpen, which holds further input and drops the reply if the
// link has closed. An admitted login sets m_user, which the later requests work from, and keeps
// the link open; a refused login, a look-up and a pager switch all end it.
void ClientSession::login(const QByteArray& raw)
{
    const auto address = MailAddress::normalize(raw);
    if (!address) {
        log(QStringLiteral("login refused: address not accepted: %1")
                .arg(MailAddress::forLog(raw)));
        serverMetrics().login("refused");
        refuseLogin("Address not accepted by this server");
        return;
    }
    const auto& key = m_link.clientKey();
    if (!key) return admit(*address);
    // On a private link the key must own the address before anything of
    // the account is touched (logging in forgets the account's pager).
    std::optional<KeyAccess::ByMail> byMail;
    // Both the mail service and the setting are needed. Without either, byMail stays empty and
    // checkLogin decides with no mail step to fall back on.
    if (m_host.addressMail() && m_host.config().confirmAddresses)
        byMail = KeyAccess::ByMail{m_host.addressMail(), m_peerKey};
    // whileOpen marks the link as waiting while the arguments are built, so input is already held
    // when the check starts, even if its answer were to come at once.
    KeyAccess::checkLogin(
        m_host.store(), m_host.config().closed, *address, *key, this,
        whileOpen([this, user = *address](KeyAccess::Refusal why) {
            // An empty refusal means the key may log in. The wait flag has just been cleared, but
            // admit sets it again before this callback returns, so no request slips in between the
            // two store calls.
            if (!why) return admit(user);
            // Only the first 16 characters of the key go to the log, enough to tell keys apart
            // there.
            log(QStringLiteral("login refused: %1 with key %2: %3")
                    .arg(user, m_link.clientKey()->left(16), QString::fromLatin1(*why)));
            serverMetrics().login("refused");
            refuseLogin(why->constData());
        }),
        byMail);
}

// Plain logins arrive here directly and keyed ones after their check, so this is where both meet
// the closed-server rule and the limit on new accounts. That limit is counted under m_peerKey, the
// address without its port, so reconnecting from another port does not start a fresh count.
void ClientSession::admit(const QString& address)
{
    const auto& config = m_host.config();
    m_host.store().logIn(
        address, !config.closed, wire::MaxMessageLines, nowSecs(),
        NewAccountLimit{m_peerKey, config.newAccountsPerAddress}, this,
        whileOpen([this, user = address](LoginResult result) {
            switch (result.status) {
            case LoginResult::Status::NotAdmitted:
                log(QStringLiteral("login refused: %1 not admitted").arg(user));
                serverMetrics().login("not-admitted");
                refuseLogin("Address not admitted by this server");
                return;
            case LoginResult::Status::TooManyNewAccounts:
                log(QStringLiteral("login refused: %1 would be one more new account from %2 this "
                                   "hour")
                        .arg(user, m_peerKey));
                serverMetrics().login("too-many-new-accounts");
                refuseLogin("Too many new accounts from your address, try again later");
                return;
            case LoginResult::Status::Failed:
                log(QStringLiteral("login of %1 refused: store failed").arg(user));
                serverMetrics().login("store-failed");
                refuseLogin("Server busy, try again later");
                return;
            case LoginResult::Status::Admitted:
                break;
            }
            serverMetrics().login("admitted");
            // Set only once the store has admitted the address, and before resume, so a request
            // already buffered behind the login finds the user in place. Every refusal above
            // returns with m_user untouched.
            m_user = user;
            if (m_host.addressMail()) m_host.addressMail()->loggedIn(user);
            const auto& list = result.messages;
            // The reply is a count padded on the left with spaces, then one line for each message:
            // two messages give a field ending in \"2\" followed by two lines. An empty list gives
            // a field ending in \"0\" followed by the marker. Count and lines come from the same
            // list, so they agree.
            QByteArray reply =
                QByteArray::number(list.size()).rightJustified(wire::LeadFieldLength, ' ');
            if (list.isEmpty()) reply += wire::NoMessagesMarker;
            for (const MessageInfo& m : list)
                reply += MessageLine::format(m.id, m.sender, m.receivedSecs, m.size);
            write(reply);
            log(QStringLiteral("login %1, %2 message(s) listed").arg(m_user).arg(list.size()));
            resume();
        }));
}

void ClientSession::refuseLogin(const char* reason)
{
    // The client takes any first answer as the login reply; one line tells
    // the user why, and the link takes no further request.
    serverMetrics().refused(AddressMail::metricReason(reason));
    // The refused lead field stands where the message count would be, followed by the reason and a
    // line end. The text is copied into a new array here, so the caller's pointer need only last
    // for this call.
    answerAndEnd(QByteArray(wire::RefusedLeadField) + reason + "\r\n");
}

void ClientSession::lookup(const QByteArray& raw)
{
    // The request is the asker's address, one space, then the target. The split is at the first
    // space; with no space both halves are taken as empty.
    const qsizetype space = raw.indexOf(' ');
    const auto own = MailAddress::normalize(raw.left(space < 0 ? 0 : space));
    const auto target = MailAddress::normalize(space < 0 ? QByteArray() : raw.mid(space + 1));
    // Tested before the target is required to be an address, because the word asking for notices
    // need not normalize as one. On a plain link, or without the mail service, the word is treated
    // like any other target.
    if (own && m_link.clientKey() && m_host.addressMail() &&
        AddressMail::asksForNotices(raw.mid(space + 1)))
        return resumeNotices(*own);
    if (!own || !target) {
        log(QStringLiteral("lookup refused: address not accepted: %1")
                .arg(MailAddress::forLog(raw)));
        answerAndEnd("Address not accepted by this server");
        return;
    }
    const auto& key = m_link.clientKey();
    if (!key) return lookupFor(*own, *target);
    // On a private link only the key that owns an address looks up for it;
    // a key that owns nothing looks no one up.
    KeyAccess::checkOwner(
        m_host.store(), *own, *key, this,
        whileOpen([this, own = *own, target = *target](std::optional<bool> owner) {
            // The answer has three states: no value means the store could not tell, false means
            // another key or none owns the address, true lets the look-up go on. The first must be
            // tested before the value is read.
            if (!owner) return answerAndEnd("Server busy, try again later");
            if (*owner) return lookupFor(own, target);
            log(QStringLiteral("lookup refused: the key does not own %1").arg(own));
            answerAndEnd("Lookup refused: your key does not own that address");
        }));
}

// The pager's look-up of the word "mail-notices" is how the owner of an
// address asks for its new-mail notices by mail again (after a one-click
// unsubscribe): no window of the client changes for it.
void ClientSession::resumeNotices(const QString& own)
{
    // The key is read without a test because lookup comes here only when the link has one.
    // Ownership is still proved first, or a peer could switch on mail for somebody else's address.
    KeyAccess::checkOwner(m_host.store(), own, *m_link.clientKey(), this,
                          whileOpen([this, own](std::optional<bool> owner) {
                              if (!owner) return answerAndEnd("Server busy, try again later");
                              if (!*owner)
                                  return answerAndEnd(
                                      "Lookup refused: your key does not own that address");
                              // This second wait starts inside the first one's callback, so input
                              // stays held until the mail service has given the text that ends the
                              // link.
                              m_host.addressMail()->resumeNotices(
                                  own, this, whileOpen([this, own](QByteArray answer) {
                                      log(QStringLiteral("notices asked again for %1: %2")
                                              .arg(own, QString::fromUtf8(answer)));
                                      answerAndEnd(answer);
                                  }));
                          }));
}

void ClientSession::lookupFor(const QString& own, const QString& target)
{
    // On a closed server the asker must have an account; the target is not checked here. An open
    // server skips the extra store call.
    if (!m_host.config().closed) return answerLookup(own, target);
    m_host.store().hasAccount(
        own, this, whileOpen([this, own, target](std::optional<bool> admitted) {
            if (!admitted) {
                answerAndEnd("Server busy, try again later");
            } else if (!*admitted) {
                log(QStringLiteral("lookup refused: %1 not admitted").arg(own));
                answerAndEnd("Not admitted by this server");
            } else {
                answerLookup(own, target);
            }
        }));
}

void ClientSession::answerLookup(const QString& own, const QString& target)
{
    // The limit is applied after the ownership and account checks and before the store is asked
    // for the pager, so a refused look-up costs no pager query. A plain link has no key and passes
    // an empty one along with its peer address.
    if (!m_host.admitLookup(m_link.clientKey().value_or(QString()), m_peerKey, target)) {
        log(QStringLiteral("lookup by %1 of %2 refused: too many lookups").arg(own, target));
        serverMetrics().refused("Too many lookups, try again later");
        answerAndEnd("Too many lookups, try again later");
        return;
    }
    m_host.store().pagerOf(
        target, this, whileOpen([this, own, target](PagerLookup found) {
            // A store that cannot tell is not taken for "not paging".
            if (found.failed) {
                log(QStringLiteral("lookup by %1 of %2 refused: store failed").arg(own, target));
                answerAndEnd("Server busy, try again later");
                return;
            }
            const std::optional<QString>& pager = found.address;
            log(QStringLiteral("lookup by %1 of %2: %3")
                    .arg(own, target, pager.value_or("not paging")));
            // A pager that is on gives \"P\" followed by its address in wire form; otherwise the
            // client gets the plain sentence.
            answerAndEnd(pager ? "P" + wire::toWire(*pager) : QByteArray("User is not paging"));
        }));
}

// No outcome of this request sends text: success and refusal alike just close the link, and the
// reason goes to the log.
void ClientSession::pagerOff(const QByteArray& raw)
{
    const auto address = MailAddress::normalize(raw);
    if (!address) return closeLink(QStringLiteral("pager off refused: address not accepted"));
    const auto& key = m_link.clientKey();
    if (!key) return pagerOffFor(*address);
    KeyAccess::checkOwner(
        m_host.store(), *address, *key, this,
        whileOpen([this, address = *address](std::optional<bool> owner) {
            // Both tests are needed: a store failure gives no value, and it must not clear the
            // pager any more than a wrong key does.
            if (owner && *owner) return pagerOffFor(address);
            closeLink(
                owner ? QStringLiteral("pager off refused: the key does not own %1").arg(address)
                      : QStringLiteral("pager off refused: store failed"));
        }));
}

void ClientSession::pagerOffFor(const QString& address)
{
    m_host.store().clearPager(address);
    closeLink(QStringLiteral("pager off for %1").arg(address));
}

// The pager's address is taken from the link itself, not from the request, so a client can only
// point the pager at the host it is connecting from.
void ClientSession::pagerOn()
{
    bool isV4 = false;
    // An IPv4 peer seen through an IPv6 socket as a mapped address also converts. Writing the
    // result out again from its 32 bits stores the plain dotted form in both cases.
    const quint32 v4 = m_link.peerAddress().toIPv4Address(&isV4);
    if (!isV4) {
        closeLink(QStringLiteral("pager on refused for %1: not an IPv4 peer").arg(m_user));
        return;
    }
    const QString ip = QHostAddress(v4).toString();
    m_host.store().setPager(m_user, ip);
    closeLink(QStringLiteral("pager on for %1 at %2").arg(m_user, ip));
}
