#pragma once
// What the server counts for its operators, shown on the HTTP listener's
// /metrics page. One object for the process: the places that count call
// one of these, in one line, from whatever thread they run on.

#include "MetricsRegistry.h"

#include <QElapsedTimer>
#include <chrono>

class ServerMetrics {
public:
    static ServerMetrics& instance();

    // Links open, by kind: "plain", "tls", "tls-handshake", "notice".
    void linkOpened(const char* kind) { m_linksOpen.add({kind}, 1); }
    void linkClosed(const char* kind) { m_linksOpen.add({kind}, -1); }
    // "admitted", "not-admitted", "refused" (address or key), "store-failed".
    void login(const char* outcome) { m_logins.add({outcome}); }
    // Any refusal a peer is shown, by its text (a fixed sentence).
    void refused(const QByteArray& reason) { m_refusals.add({reason}); }
    void uploadStored(qint64 bytes);
    void uploadFailed() { m_uploadFailures.add({}); }
    void retrieved(qint64 bytes);
    // A store call, from when it was made to its answer.
    using Clock = std::chrono::steady_clock;
    void storeCallSince(Clock::time_point started)
    {
        m_storeCalls.observe({}, std::chrono::duration<double>(Clock::now() - started).count());
    }
    // A TLS link's handshake finished or failed (also: its link is gone).
    void tlsHandshakeEnded(bool finished);
    // The server's own mail: "delivered" (the relay took it), "retried",
    // "given-up", "dropped" (the queue was full), "unfit" (no safe header).
    void mail(const char* outcome) { m_mails.add({outcome}); }

    QByteArray page() const { return m_registry.page(); }
    const MetricsRegistry& registry() const { return m_registry; }

private:
    ServerMetrics();

    MetricsRegistry m_registry;
    QElapsedTimer m_sinceStart;
    MetricFamily& m_linksOpen;
    MetricFamily& m_logins;
    MetricFamily& m_refusals;
    MetricFamily& m_uploads;
    MetricFamily& m_uploadBytes;
    MetricFamily& m_uploadFailures;
    MetricFamily& m_retrievals;
    MetricFamily& m_retrievalBytes;
    MetricFamily& m_storeCalls;
    MetricFamily& m_tlsHandshakes;
    MetricFamily& m_tlsFailures;
    MetricFamily& m_mails;
};

inline ServerMetrics& serverMetrics()
{
    return ServerMetrics::instance();
}
