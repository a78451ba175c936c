#pragma once
// What a key may do on a private link: log in only as the address it owns
// (in open mode the first key to log in as a free address owns it; in
// closed mode only the operator binds), and look up or turn off a pager
// only for that address. The bindings are asked of the store, so every
// answer comes back later, on the event thread, while `context` exists.

#include "MessageStore.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class AddressMail;

namespace KeyAccess {

// Nothing when the key may log in as the address; otherwise the line the
// client shows.
using Refusal = std::optional<QByteArray>;

// With confirmation by mail (--confirm-addresses), an address that no key
// owns is not claimed by logging in: its mailbox is sent a link that gives
// it to the key, and the login is refused with what to do.
struct ByMail {
    AddressMail* mail;
    QString peer; // what the per-address limits count the peer as
};

// key is empty when the client presented no certificate.
void checkLogin(MessageStore& store, bool closedMode, const QString& address, const QString& key,
                QObject* context, std::function<void(Refusal)> done,
                std::optional<ByMail> byMail = std::nullopt);

// Whether key owns address; nullopt when the store could not tell.
void checkOwner(MessageStore& store, const QString& address, const QString& key, QObject* context,
                std::function<void(std::optional<bool>)> done);

} // namespace KeyAccess
