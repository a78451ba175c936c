#include "ServicePages.h"

#include "MessageStore.h"
#include "metrics/ServerMetrics.h"

#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <future>
#include <memory>

namespace {

HttpResponse health(MessageStore& store, QObject* eventContext)
{
    // A look-up that reads the accounts table: a store that is up but has
    // that table locked (a VACUUM FULL, a stuck transaction) cannot serve
    // logins, so it is not healthy either.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    QMetaObject::invokeMethod(
        eventContext,
        [&store, eventContext, answer] {
            store.hasAccount(QString(), eventContext, [answer](std::optional<bool> known) {
                answer->set_value(known.has_value());
            });
        },
        Qt::QueuedConnection);
    if (answered.wait_for(std::chrono::milliseconds(ServicePages::HealthWaitMs)) !=
        std::future_status::ready)
        return HttpResponse::text(503, "store did not answer within a second\n");
    if (!answered.get()) return HttpResponse::text(503, "store failed\n");
    return HttpResponse::text(200, "ok\n");
}

} // namespace

namespace ServicePages {

void install(HttpListener& listener, MessageStore& store, QObject* eventContext)
{
    listener.route("GET", "/health", [&store, eventContext](const HttpRequest&) {
        HttpResponse r = health(store, eventContext);
        r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
        return r;
    });
    listener.route("GET", "/metrics", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, serverMetrics().page());
        r.contentType = "text/plain; version=0.0.4; charset=utf-8";
        r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
        return r;
    });
}

} // namespace ServicePages
