#pragma once
// The token in a notice's unsubscribe link: a MAC of the address under a
// key that every instance reads from the store. It needs no record per
// mail, stays valid in every notice already sent, and is checked in
// constant time by libsodium.

#include <QByteArray>
#include <QString>

namespace UnsubscribeToken {

QByteArray newKey();
QByteArray make(const QString& address, const QByteArray& key);
bool verify(const QString& address, const QByteArray& token, const QByteArray& key);

} // namespace UnsubscribeToken
