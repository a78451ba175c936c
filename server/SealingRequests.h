#pragma once
// The server's side of sealed voice mail, on private links once logged in:
// a user's record published (checked against the certificate the link
// presented, stored with it for the address the key owns) and a user's
// record and certificate fetched. The requests' bytes are in
// wire/SealingWire.h. What is decided at once is returned; what needs the
// store comes back later, on the event thread, while `context` exists.

#include "MessageStore.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

namespace SealingRequests {

// Why the record is not kept (nothing asked of the store); or nothing, and
// done(stored) once the store has it.
std::optional<QString> publish(MessageStore& store, const QString& address, const QString& key,
                               const QByteArray& certificateDer, const QByteArray& record,
                               QObject* context, std::function<void(bool)> done);

// The answer at once for an address no one can have; or nothing, and
// done({answer, whether it holds a record}) from the store.
std::optional<QByteArray> fetch(MessageStore& store, const QByteArray& rawTarget, QObject* context,
                                std::function<void(std::pair<QByteArray, bool>)> done);

} // namespace SealingRequests
