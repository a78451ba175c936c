#include "PromptPlayback.h"

#include "MultimediaControl.h"
#include "core/EventPump.h"

void playPrompt(MultimediaControl& mm, const QString& path)
{
    mm.openWaveFile(path);
    const quint64 ours = mm.openCount();
    mm.setCommand(QStringLiteral("Play"));
    // The end of the sound is itself an event (the device going idle or the
    // stall timer), so this wait wakes for it without polling.
    while (mm.openCount() == ours && mm.mode() == MultimediaControl::ModePlaying)
        events::waitForNext();
    // A handler that ran meanwhile may have opened the control for its own
    // use (a recording the user started, a newer prompt): that use is not
    // this prompt's to close.
    if (mm.openCount() == ours) mm.setCommand(QStringLiteral("Close"));
}
