#pragma once
// The server's side of sealed voice mail, on private links once logged in:
// a user's record published (checked against the certificate the link
// presented, stored with it for the address the key owns), a user's record
// and certificate fetched, and what --sealed-only refuses. The requests'
// bytes are in wire/SealingWire.h; each answer comes back later, on the
// event thread, while `context` exists.

#include "MessageStore.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace SealingRequests {

// done(true) once stored; false with the log line's reason otherwise.
void publish(MessageStore& store, const QString& address, const QString& key,
             const QByteArray& certificateDer, const QByteArray& record, QObject* context,
             std::function<void(bool stored, QString why)> done);

// The fetch answer's bytes for `target`, and whether it holds a record.
void fetch(MessageStore& store, const QByteArray& rawTarget, QObject* context,
           std::function<void(QByteArray answer, bool found)> done);

} // namespace SealingRequests
