#pragma once
// Prompt playback: plays one wave file to its end on a window's multimedia
// control and returns when it has ended, letting events run meanwhile.

#include <QString>

class MultimediaControl;

// Returns at once when the file cannot be played. Handlers that run during
// the wait may start another playback on the same control: the newer sound
// replaces the older one, and this wait then ends with it.
void playPrompt(MultimediaControl& mm, const QString& path);
