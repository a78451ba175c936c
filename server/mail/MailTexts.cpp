/*
 * Words the two kinds of mail and returns each as an OutgoingMail, the form MailSender::submit()
 * takes.
 */
#include "MailTexts.h"

namespace MailTexts {

OutgoingMail confirmation(const QString& address, const QString& key, const QString& link)
{
    OutgoingMail mail;
    mail.to = address;
    mail.subject = QStringLiteral("Confirm your Kestra address");
    // "Once, for a day" restates the used check and ConfirmToken::LifetimeSecs; change them
    // together.
    mail.body =
        QStringLiteral("Someone asked to use %1 with Kestra, with the key whose fingerprint is\n"
                       "%2\n\n"
                       "If that was you, open this link and press its button, then log in again:\n"
                       "%3\n\n"
                       "The link works once, for a day. If it was not you, ignore this mail:\n"
                       "nothing changes.\n")
            .arg(address, key, link);
    return mail;
}

OutgoingMail newVoiceMail(const QString& address, const QString& sender, int count,
                          const QString& unsubscribeLink)
{
    OutgoingMail mail;
    mail.to = address;
    mail.subject = QStringLiteral("New voice mail from %1").arg(sender);
    // One message is already named by its sender, so a count of 3 reads "and 2 more"; a count of 1
    // adds nothing.
    const QString more =
        count > 1 ? QStringLiteral(" and %1 more since the last notice").arg(count - 1) : QString();
    // A single arg() call fills all three places, so a %3 inside a sender stays as it is; chained
    // calls would replace it with the link.
    mail.body = QStringLiteral("New voice mail from %1%2 waits for you on Kestra.\n"
                               "Log in with Kestra to hear it.\n\n"
                               "To stop these mails: %3\n")
                    .arg(sender, more, unsubscribeLink);
    // The two headers belong together: the first gives the link, the second tells a mail reader
    // that it may unsubscribe by one POST to it.
    mail.extraHeaders = {
        {"List-Unsubscribe", QStringLiteral("<%1>").arg(unsubscribeLink)},
        {"List-Unsubscribe-Post", QStringLiteral("List-Unsubscribe=One-Click")},
    };
    return mail;
}

} // namespace MailTexts
