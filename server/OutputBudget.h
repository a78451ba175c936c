#pragma once
// Message bytes queued for peers, against one budget for all links. A link
// refused room waits: once bytes are given back, every waiter is woken in
// the order it came and takes what it needs or waits again.

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class OutputBudget {
public:
    explicit OutputBudget(qint64 limit) : m_limit(limit) {}

    // False when the bytes do not fit: `wake` then runs once room is given
    // back, while `waiter` still exists (a waiter waits in one place only).
    bool charge(qint64 bytes, QObject* waiter, std::function<void()> wake);
    void release(qint64 bytes);

private:
    struct Waiter {
        QPointer<QObject> owner;
        std::function<void()> wake;
    };
    qint64 m_limit;
    qint64 m_bytes = 0;
    QList<Waiter> m_waiters;
};
