#pragma once
// Tells a paging user's pager about new voice mail: one connection to the
// pager's port carrying "^" + text. The pager closes the link once it has
// shown the notice; closing it from here first could make a pager that is
// just delivering a page report that page as delivered. A pager that never
// answers is given up after a time-out.
//
// Notice links are bounded, so that mail sent faster than pagers answer
// cannot take the descriptors that links to the server need: at most one
// notice is pending per pager address (a notice only says "new mail", so a
// further one while one is pending adds nothing and is folded into it), and
// at most `maxInFlight` links are open at a time; notices beyond that wait,
// in the order they came, for a link to end.
//
// A notice that cannot even connect (refused, unreachable, or no answer to
// the connect within the time-out) found nobody listening at that address.
// A failure on this side (out of descriptors, say) says nothing about the
// pager.

#include "keys/KeyFiles.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class PagerNotifier : public QObject {
    Q_OBJECT
public:
    PagerNotifier(quint16 pagerPort, int timeoutMs, int maxInFlight, QObject* parent = nullptr);
    // Drops the notice links still open, telling nobody.
    ~PagerNotifier() override;
    void notify(const QString& ipv4, const QString& text,
                std::function<void()> nobodyListening = {});
    // On a TLS server the notices go over TLS too, presenting its identity.
    void setIdentity(std::shared_ptr<const keys::Identity> identity) { m_identity = identity; }

    // Whether a connect that failed this way shows that nobody listens at
    // the pager's address (as opposed to a failure on this side).
    static bool meansNobodyListening(QAbstractSocket::SocketError error);

Q_SIGNALS:
    // For tests and logs: the notice reached the pager (true) or not.
    void finished(const QString& ipv4, bool delivered);

private:
    struct Notice {
        QString ipv4;
        QString text;
        std::function<void()> nobodyListening;
    };
    void startWaiting();
    void send(const Notice& notice);
    void ended(const QString& ipv4);

    quint16 m_port;
    int m_timeoutMs;
    int m_maxInFlight;
    std::shared_ptr<const keys::Identity> m_identity;
    QSet<QString> m_pending; // pager addresses with a notice open or waiting
    QList<Notice> m_waiting; // for a free link, oldest first
    int m_open = 0;          // notice links open
};
