#pragma once
// "Let pending window events run": the one place where a handler hands
// control back to the event loop before it goes on. Only the points that the
// design names call it; everything else stays asynchronous.
//
// A handler that lets events run still holds its window, controls and links
// on its stack, and any event run meanwhile may want one of them gone (the
// pager unloaded, a link let go). Qt's own deleteLater() does not wait for
// such a run: a nested processEvents() deletes what was posted deeper in it.
// destroyLater() does wait, until every run nested here has returned.

class QObject;

namespace events {

// Runs every event that is pending now, then returns.
void letPendingRun();

// Blocks in the event loop until at least one further event has been handled
// (no busy loop): for waits such as the end of a prompt sound.
void waitForNext();

// True while some handler is inside letPendingRun() or waitForNext().
bool nestedRunActive();

// Deletes `object` once no nested run is under way and the handler that let
// events run has itself returned to the event loop. Safe to call from a
// handler of `object` itself. An object already deleted by its owner
// meanwhile is skipped.
void destroyLater(QObject* object);

} // namespace events
