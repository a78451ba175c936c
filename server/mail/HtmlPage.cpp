/*
 * Builds complete HTML answers as UTF-8 bytes. page() escapes the title and the paragraphs but
 * appends the form as it is, so postButton() escapes each part it puts in. Both rely on escaped(),
 * whose result fits element text and quoted attribute values alike.
 */
#include "HtmlPage.h"

#include <QStringList>

namespace HtmlPage {

// Works in one pass, so the ampersands it writes are not escaped again: R&D grows from 3
// characters to 7 and stays there.
QByteArray escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out.toUtf8();
}

HttpResponse page(int status, const QString& title, const QStringList& paragraphs,
                  const QByteArray& formHtml)
{
    QByteArray html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width\">"
                      "<title>" +
                      escaped(title) + "</title></head>\n<body><h1>" + escaped(title) + "</h1>\n";
    for (const QString& text : paragraphs)
        html += "<p>" + escaped(text) + "</p>\n";
    html += formHtml + "</body></html>\n";

    HttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = html;
    // The policy also blocks scripts, styles and images, so a page that needs one has to widen it
    // here.
    response.headers = {
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy",
         "default-src 'none'; form-action 'self'; frame-ancestors 'none'"},
    };
    return response;
}

QByteArray postButton(const QByteArray& action, const QList<QPair<QByteArray, QByteArray>>& fields,
                      const QString& label)
{
    QByteArray form =
        "<form method=\"post\" action=\"" + escaped(QString::fromLatin1(action)) + "\">";
    // Values are read as UTF-8, since an address may hold more than ASCII. Names and the action
    // are read as Latin-1, so keep those ASCII.
    for (const auto& [name, value] : fields)
        form += "<input type=\"hidden\" name=\"" + escaped(QString::fromLatin1(name)) +
                "\" value=\"" + escaped(QString::fromUtf8(value)) + "\">";
    form += "<button type=\"submit\">" + escaped(label) + "</button></form>\n";
    return form;
}

} // namespace HtmlPage
