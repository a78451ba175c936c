/*
 * Turns the store's callback answers into plain return values for threads that may block. The four
 * lookups each post a call to the event thread through one helper and wait on a future for the
 * reply, so they must not be called on the event thread itself: it could not run the posted call
 * while it waits. The unsubscribe key is the one result kept here, under m_mutex.
 */
#include "StorePageBook.h"

#include "MessageStore.h"
#include "UnsubscribeToken.h"

#include <QDateTime>
#include <QMetaObject>
#include <chrono>
#include <future>
#include <memory>

namespace {

// Runs call(store, context, reply) on the event thread and waits for the
// reply's value; `failed` when it does not come in time.
template <class T, class Call>
T askOnEventThread(MessageStore& store, QObject* context, T failed, Call call)
{
    // Shared, because the reply may come after the wait below has given up: its copy keeps the
    // promise alive for the late value.
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> answered = answer->get_future();
    QMetaObject::invokeMethod(
        context,
        [&store, context, answer, call] {
            call(store, context, [answer](T value) { answer->set_value(std::move(value)); });
        },
        Qt::QueuedConnection);
    if (answered.wait_for(std::chrono::milliseconds(StorePageBook::WaitMs)) !=
        std::future_status::ready)
        return failed;
    try {
        return answered.get();
    } catch (const std::future_error&) {
        return failed; // the event thread dropped the call (the server stops)
    }
}

} // namespace

StorePageBook::StorePageBook(MessageStore& store, QObject* eventContext)
    : m_store(store), m_context(eventContext)
{
}

ConfirmationBook::Found StorePageBook::find(const QByteArray& selector)
{
    return askOnEventThread<Found>(m_store, m_context, Found{true, std::nullopt},
                                   [selector](MessageStore& store, QObject* context, auto reply) {
                                       store.findConfirmation(selector, context, reply);
                                   });
}

ConfirmationBook::Confirmed StorePageBook::confirm(const QByteArray& selector)
{
    // Taken before the hand-over, so a busy event thread does not shift the time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return askOnEventThread<Confirmed>(
        m_store, m_context, Confirmed::Failed,
        [selector, now](MessageStore& store, QObject* context, auto reply) {
            store.useConfirmation(selector, now, context, reply);
        });
}

std::optional<QByteArray> StorePageBook::unsubscribeKey()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_key) return m_key;
    }
    // Only an offer: the store's answer is what gets cached. The mutex is free during the wait, so
    // two first callers may both ask, and a failure is not cached, so the next call asks again.
    const QByteArray fresh = UnsubscribeToken::newKey();
    const auto key = askOnEventThread<std::optional<QByteArray>>(
        m_store, m_context, std::nullopt,
        [fresh](MessageStore& store, QObject* context, auto reply) {
            store.unsubscribeKey(fresh, context, reply);
        });
    std::lock_guard lock(m_mutex);
    if (key) m_key = key;
    return key;
}

bool StorePageBook::stopNotices(const QString& address)
{
    // A reply of false still returns true; only a missing value means failure.
    return askOnEventThread<std::optional<bool>>(
               m_store, m_context, std::nullopt,
               [address](MessageStore& store, QObject* context, auto reply) {
                   store.setNoticesStopped(address, true, context, reply);
               })
        .has_value();
}
