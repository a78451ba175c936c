#pragma once
// For callers that have nothing else to do while the store works (the
// operator's commands, tests): make one asynchronous store call and wait
// for its reply in a local event loop.

#include <QEventLoop>
#include <optional>
#include <utility>

// `call(context, reply)` makes the call with the loop as its context.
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
