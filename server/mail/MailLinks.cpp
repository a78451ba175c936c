/*
 * Joins the public base URL, a page's path and the query into the links that go into mails.
 */
#include "MailLinks.h"

#include <QUrl>

namespace MailLinks {

namespace {
QString pageUrl(const QString& publicUrl, const char* path)
{
    QString base = publicUrl;
    // The paths bring their own slash: a base ending in /kestra/ gives /kestra/confirm, not
    // /kestra//confirm.
    while (base.endsWith('/'))
        base.chop(1);
    return base + QLatin1String(path);
}
} // namespace

QString confirmUrl(const QString& publicUrl, const QByteArray& token)
{
    return pageUrl(publicUrl, ConfirmPath) + QStringLiteral("?t=") + QString::fromLatin1(token);
}

QString unsubscribeUrl(const QString& publicUrl, const QString& address, const QByteArray& token)
{
    // Encoded so that a plus or ampersand in the address survives the query: a+b becomes a%2Bb.
    return pageUrl(publicUrl, UnsubscribePath) + QStringLiteral("?a=") +
           QString::fromLatin1(QUrl::toPercentEncoding(address)) + QStringLiteral("&t=") +
           QString::fromLatin1(token);
}

} // namespace MailLinks
