#pragma once
// "Let pending window events run": the one place where a handler hands
// control back to the event loop before it goes on. Only the points that the
// design names call it; everything else stays asynchronous.

namespace events {

// Runs every event that is pending now, then returns.
void letPendingRun();

// Blocks in the event loop until at least one further event has been handled
// (no busy loop): for waits such as the end of a prompt sound.
void waitForNext();

} // namespace events
