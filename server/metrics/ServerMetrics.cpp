/*
 * Registers the server's metric families once and offers short calls that count in them. The
 * constructor fills the family references from m_registry, which is why the header declares the
 * registry before them. After that each call only takes the locks of the families it touches, and
 * the page is written from the same registry.
 */
#include "ServerMetrics.h"

#include <QDateTime>

// Built on the first call, which C++ makes safe between threads; the uptime and start time below
// therefore count from that call.
ServerMetrics& ServerMetrics::instance()
{
    static ServerMetrics metrics;
    return metrics;
}

ServerMetrics::ServerMetrics()
    : m_linksOpen(m_registry.gauge("kestra_links_open", "Links open, by kind.", {"kind"})),
      m_logins(
          m_registry.counter("kestra_logins_total", "Logins answered, by outcome.", {"outcome"})),
      m_refusals(m_registry.counter("kestra_refusals_total",
                                    "Refusals shown to peers, by their reason.", {"reason"})),
      m_uploads(m_registry.counter("kestra_uploads_total", "Messages stored and acknowledged.")),
      m_uploadBytes(m_registry.counter("kestra_upload_bytes_total",
                                       "Bytes of the messages stored and acknowledged.")),
      m_uploadFailures(m_registry.counter("kestra_upload_failures_total",
                                          "Uploads received whole that the store did not keep.")),
      m_retrievals(m_registry.counter("kestra_retrievals_total", "Messages sent out whole.")),
      m_retrievalBytes(
          m_registry.counter("kestra_retrieval_bytes_total", "Message body bytes sent out.")),
      m_storeCalls(m_registry.histogram(
          "kestra_store_call_seconds", "Store calls, from their start to their answer.",
          {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10})),
      m_tlsHandshakes(
          m_registry.counter("kestra_tls_handshakes_total",
                             "TLS handshakes ended on the listening port, finished or failed.")),
      m_tlsFailures(m_registry.counter("kestra_tls_handshake_failures_total",
                                       "TLS handshakes that failed or timed out.")),
      m_mails(m_registry.counter("kestra_mails_total", "The server's own mails, by outcome.",
                                 {"outcome"}))
{
    m_sinceStart.start();
    // Known label values are declared so that they show as 0 from the start. Refusal reasons are
    // not: each appears with its first refusal.
    for (const char* outcome : {"delivered", "retried", "given-up", "dropped", "unfit"})
        m_mails.declare({outcome});
    for (const char* kind : {"plain", "tls", "tls-handshake", "notice"})
        m_linksOpen.declare({kind});
    for (const char* outcome : {"admitted", "not-admitted", "refused", "store-failed"})
        m_logins.declare({outcome});
    m_registry.gauge("kestra_uptime_seconds", "Seconds since the server started.").readWith([this] {
        return double(m_sinceStart.elapsed()) / 1000;
    });
    // Fixed now and captured by value, so each page shows the same start time, while the uptime
    // above is worked out anew on each read.
    const double startedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    m_registry
        .gauge("process_start_time_seconds", "When the server started, in seconds since 1970.")
        .readWith([startedAt] { return startedAt; });
}

// Two families with a lock each, so a page written in between may show the message without its
// bytes.
void ServerMetrics::uploadStored(qint64 bytes)
{
    m_uploads.add({});
    m_uploadBytes.add({}, double(bytes));
}

void ServerMetrics::retrieved(qint64 bytes)
{
    m_retrievals.add({});
    m_retrievalBytes.add({}, double(bytes));
}

// Takes the link off the "tls-handshake" gauge itself, so it must be called once per link counted
// there, with no linkClosed for that kind besides. A failed handshake counts in both totals.
void ServerMetrics::tlsHandshakeEnded(bool finished)
{
    m_linksOpen.add({"tls-handshake"}, -1);
    m_tlsHandshakes.add({});
    if (!finished) m_tlsFailures.add({});
}
