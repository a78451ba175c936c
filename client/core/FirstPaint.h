#pragma once
// Work that need not be done before a window is first on the screen (the
// sound stack's libraries, the launcher's copying of the prompt sounds) is
// put off until then.

#include <functional>

class QWidget;

// Calls `then` from the event loop once `window` (shown, so it has its
// native window) has been exposed and painted for the first time. Nothing
// is called when the window is never exposed; a caller that needs the work
// done by a given point does it there itself as well.
void afterFirstPaint(QWidget* window, std::function<void()> then);
