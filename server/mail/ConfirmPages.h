#pragma once
// The pages behind the mailed links. Mail scanners and link previews open
// links by GET, so a GET only shows what the link is for, with one button;
// only that button's POST confirms an address or stops its notices (and a
// mail reader's one-click unsubscribe, RFC 8058, posts to the link itself).
// Everything shown is escaped: the address came from a peer.

#include "ConfirmationBook.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

namespace ConfirmPages {

// GET /confirm?t=TOKEN and POST /confirm (t in the form).
HttpResponse confirm(const HttpRequest& request, ConfirmationBook& book, qint64 nowSecs);
// GET /unsubscribe?a=ADDRESS&t=TOKEN, and its POST (a and t in the query,
// as RFC 8058 posts, or in the form).
HttpResponse unsubscribe(const HttpRequest& request, NoticeBook& book);

} // namespace ConfirmPages
