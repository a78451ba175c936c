#pragma once
// The server's few web pages: a title, escaped text and at most one form,
// answered with headers that keep the page out of caches and frames and
// keep the link's token out of the referrer.

#include "http/HttpResponse.h"

#include <QByteArray>
#include <QString>

namespace HtmlPage {

// Text as HTML, with every character that HTML gives meaning escaped.
QByteArray escaped(const QString& text);

// paragraphs are plain text, escaped here; formHtml (already built of
// escaped parts) follows them.
HttpResponse page(int status, const QString& title, const QStringList& paragraphs,
                  const QByteArray& formHtml = {});

// A form of one button that posts the given fields to action (relative to
// the page, so a base URL with a path works behind a proxy).
QByteArray postButton(const QByteArray& action, const QList<QPair<QByteArray, QByteArray>>& fields,
                      const QString& label);

} // namespace HtmlPage
