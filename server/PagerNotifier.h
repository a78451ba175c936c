#pragma once
// Tells a paging user's pager about new voice mail: one connection to the
// pager's port carrying "^" + text. The pager closes the link once it has
// shown the notice; closing it from here first could make a pager that is
// just delivering a page report that page as delivered. A pager that never
// answers is given up after a time-out.
//
// A notice that cannot even connect (refused, unreachable, or no answer to
// the connect within the time-out) found nobody listening at that address.

#include "keys/KeyFiles.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class PagerNotifier : public QObject {
    Q_OBJECT
public:
    PagerNotifier(quint16 pagerPort, int timeoutMs, QObject* parent = nullptr);
    void notify(const QString& ipv4, const QString& text,
                std::function<void()> nobodyListening = {});
    // On a TLS server the notices go over TLS too, presenting its identity.
    void setIdentity(std::shared_ptr<const keys::Identity> identity) { m_identity = identity; }

Q_SIGNALS:
    // For tests and logs: the notice reached the pager (true) or not.
    void finished(const QString& ipv4, bool delivered);

private:
    quint16 m_port;
    int m_timeoutMs;
    std::shared_ptr<const keys::Identity> m_identity;
};
