/*
 * Answers the mailed confirmation and unsubscribe links. Both handlers run the same course: read
 * the fields, prove the token, then show a page whose button posts the same fields back or, on a
 * POST, change the book. Nothing is remembered between the two requests, so the POST goes through
 * the whole proof again. When the book cannot answer, the visitor gets a 503 and not a 404, so a
 * passing failure is not taken for a dead link.
 */
#include "ConfirmPages.h"

#include "ConfirmToken.h"
#include "HtmlPage.h"
#include "MailAddress.h"
#include "UnsubscribeToken.h"

namespace ConfirmPages {

namespace {

// A field from the form of a POST, else from the query.
QByteArray field(const HttpRequest& request, const QByteArray& name)
{
    // Chosen for each field by itself: a one-click POST to the link has a form, yet its a and t
    // are still in the query.
    if (request.method == "POST" && request.form.contains(name)) return request.form.value(name);
    return request.query.value(name);
}

bool isPost(const HttpRequest& request)
{
    return request.method == "POST";
}

HttpResponse notValid()
{
    return HtmlPage::page(404, QStringLiteral("Link not valid"),
                          {QStringLiteral("This link is not (or no longer) valid. Log in with "
                                          "Kestra again to have a new one mailed.")});
}

HttpResponse busy()
{
    HttpResponse response = HtmlPage::page(
        503, QStringLiteral("Try again later"),
        {QStringLiteral("The server cannot answer just now. Please try again in a minute.")});
    // Sixty seconds is the minute the text promises; change both together.
    response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("60")));
    return response;
}

} // namespace

HttpResponse confirm(const HttpRequest& request, ConfirmationBook& book, qint64 nowSecs)
{
    const QByteArray text = field(request, "t");
    const auto presented = ConfirmToken::parse(text);
    if (!presented) return notValid();
    const ConfirmationBook::Found found = book.find(presented->selector);
    if (found.failed) return busy();
    // An unknown selector and a wrong secret get the same answer, and both are settled before the
    // used and expired checks, so only a holder of the whole token learns what state the record is
    // in.
    if (!found.record || !ConfirmToken::matches(*presented, found.record->secretHash))
        return notValid();
    const ConfirmationRecord& record = *found.record;
    if (record.used)
        return HtmlPage::page(
            410, QStringLiteral("Link already used"),
            {QStringLiteral("This link has been used. Each link confirms once.")});
    // The last second still counts: a link made at 1000 works up to 87400 (86400 seconds later)
    // and is refused from 87401.
    if (nowSecs - record.createdSecs > ConfirmToken::LifetimeSecs)
        return HtmlPage::page(410, QStringLiteral("Link expired"),
                              {QStringLiteral("This link is older than a day. Log in with Kestra "
                                              "again to have a new one mailed.")});

    if (!isPost(request)) {
        return HtmlPage::page(
            200, QStringLiteral("Confirm your address"),
            {QStringLiteral("The key with the fingerprint %1 asks to use the address %2 with "
                            "Kestra.")
                 .arg(record.key, record.address),
             QStringLiteral("If that is your key, confirm below; then log in again. If you did "
                            "not ask for this, close this page: nothing changes.")},
            HtmlPage::postButton("confirm", {{"t", text}},
                                 QStringLiteral("Confirm %1").arg(record.address)));
    }
    // The record read above may be out of date by now, as another request can use the link or
    // another key take the address in between. The outcome therefore comes from confirm(), which
    // tests and changes in one step.
    switch (book.confirm(presented->selector)) {
    case ConfirmationBook::Confirmed::Yes:
        return HtmlPage::page(200, QStringLiteral("Address confirmed"),
                              {QStringLiteral("%1 now belongs to the key with the fingerprint %2. "
                                              "Log in with Kestra again.")
                                   .arg(record.address, record.key)});
    case ConfirmationBook::Confirmed::AlreadyUsed:
        return HtmlPage::page(
            410, QStringLiteral("Link already used"),
            {QStringLiteral("This link has been used. Each link confirms once.")});
    case ConfirmationBook::Confirmed::OtherKeyOwns:
        return HtmlPage::page(
            409, QStringLiteral("Address taken"),
            {QStringLiteral("%1 belongs to another key by now.").arg(record.address)});
    case ConfirmationBook::Confirmed::Failed:
        break;
    }
    return busy();
}

HttpResponse unsubscribe(const HttpRequest& request, NoticeBook& book)
{
    // From here on only the normalized spelling is used: the token is verified against it, and it
    // goes into the form and to stopNotices().
    const auto address = MailAddress::normalize(field(request, "a"));
    const QByteArray token = field(request, "t");
    if (!address || token.isEmpty()) return notValid();
    const auto key = book.unsubscribeKey();
    if (!key) return busy();
    if (!UnsubscribeToken::verify(*address, token, *key)) return notValid();

    if (!isPost(request)) {
        // The button sends the same List-Unsubscribe pair as a mail reader's one-click request;
        // this handler does not read it.
        return HtmlPage::page(
            200, QStringLiteral("Stop new-mail notices"),
            {QStringLiteral("Stop the e-mails that tell %1 of new voice mail?").arg(*address)},
            HtmlPage::postButton(
                "unsubscribe",
                {{"a", address->toUtf8()}, {"t", token}, {"List-Unsubscribe", "One-Click"}},
                QStringLiteral("Stop notices")));
    }
    // Unlike a confirmation, no use is recorded here, so the same token can be posted again and
    // simply repeats the call.
    if (!book.stopNotices(*address)) return busy();
    return HtmlPage::page(
        200, QStringLiteral("Notices stopped"),
        {QStringLiteral("%1 gets no more new-mail notices by e-mail.").arg(*address),
         QStringLiteral("To have them again, log in with Kestra, go to the "
                        "pager and look up the address \"notices-on\".")});
}

} // namespace ConfirmPages
