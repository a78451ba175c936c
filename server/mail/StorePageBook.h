#pragma once
// The confirmation and unsubscribe pages' book, kept in the store. The
// pages run on the web listener's threads; each call here is handed to the
// event thread (where the store is used) and waited for, at most a little
// longer than the store's own wait, after which it counts as failed.

#include "ConfirmationBook.h"

#include <QObject>
#include <mutex>

class MessageStore;

class StorePageBook : public ConfirmationBook, public NoticeBook {
public:
    // eventContext lives on the event thread and outlives the listener.
    StorePageBook(MessageStore& store, QObject* eventContext);

    Found find(const QByteArray& selector) override;
    Confirmed confirm(const QByteArray& selector) override;
    std::optional<QByteArray> unsubscribeKey() override;
    bool stopNotices(const QString& address) override;

    static constexpr int WaitMs = 7000;

private:
    MessageStore& m_store;
    QObject* m_context;
    std::mutex m_mutex;
    std::optional<QByteArray> m_key;
};
