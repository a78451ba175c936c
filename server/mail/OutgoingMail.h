#pragma once
// One mail the server writes (a confirmation link, a new-mail notice) and
// its RFC 5322 form: Date, Message-ID, From, To, Subject, MIME-Version and
// a text/plain UTF-8 body, plus the few extra headers the server itself
// names. The form is refused, and so no mail goes, when anything that would
// go into a header is not fit for one.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

struct OutgoingMail {
    QString to;
    QString subject;
    QString body; // plain text, lines ended by "\n"
    // Headers beyond the usual ones (List-Unsubscribe): the names are the
    // server's own, the values are checked as any header text.
    QList<QPair<QByteArray, QString>> extraHeaders;
};

struct ComposedMail {
    QByteArray envelopeFrom;
    QByteArray envelopeTo;
    QByteArray message; // lines ended by CRLF
};

namespace MailComposer {

std::optional<ComposedMail> compose(const OutgoingMail& mail, const QString& from,
                                    const QDateTime& now, QString* why);

} // namespace MailComposer
