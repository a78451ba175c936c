#pragma once
// Makes one store call and waits for its reply, running the event loop
// meanwhile: for the operator's commands, which make one call each, and for
// tests. Never used by the serving links.

#include <QEventLoop>
#include <optional>

// call(context, reply) makes the store call.
template <class T, class Call> T awaitReply(Call call)
{
    QEventLoop loop;
    std::optional<T> result;
    call(&loop, [&](T value) {
        result = std::move(value);
        loop.quit();
    });
    if (!result) loop.exec();
    return std::move(*result);
}
