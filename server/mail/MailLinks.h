#pragma once
// The links the server mails: its public base URL (--public-url) with the
// page and the token. The base may carry a path (a server behind a proxy
// at https://example.org/kestra/).

#include <QByteArray>
#include <QString>

namespace MailLinks {

inline constexpr char ConfirmPath[] = "/confirm";
inline constexpr char UnsubscribePath[] = "/unsubscribe";

QString confirmUrl(const QString& publicUrl, const QByteArray& token);
QString unsubscribeUrl(const QString& publicUrl, const QString& address, const QByteArray& token);

} // namespace MailLinks
