#pragma once
// Prompt playback: plays one wave file to its end on a window's multimedia
// control and returns when it has ended, letting events run meanwhile.

#include <QString>

class MultimediaControl;

// Returns at once when the file cannot be played. Handlers that run during
// the wait may open the same control for another use (a newer prompt, a
// recording): that use replaces the sound, this wait then ends and leaves
// the control to it.
void playPrompt(MultimediaControl& mm, const QString& path);
