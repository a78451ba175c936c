#pragma once
// The operators' pages on the HTTP listener:
//   /health   200 while the store answers a trivial call within a second,
//             503 with the reason otherwise (for a balancer's check);
//   /metrics  the server's metrics in the Prometheus text format.

#include "HttpListener.h"

class MessageStore;
class QObject;

namespace ServicePages {

// Store calls are made on the thread of `eventContext` (the event thread,
// where the store is used), which must outlive the listener's requests.
void install(HttpListener& listener, MessageStore& store, QObject* eventContext);

// How long /health waits for the store.
constexpr int HealthWaitMs = 1000;

} // namespace ServicePages
