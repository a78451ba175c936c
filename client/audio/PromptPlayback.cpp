#include "PromptPlayback.h"

#include "MultimediaControl.h"
#include "core/EventPump.h"

void playPrompt(MultimediaControl& mm, const QString& path)
{
    mm.setNotify(false);
    mm.setWait(true);
    mm.setShareable(false);
    mm.setDeviceType(QStringLiteral("WaveAudio"));
    mm.setFileName(path);
    mm.setCommand(QStringLiteral("Open"));
    mm.setCommand(QStringLiteral("Play"));
    // The end of the sound is itself an event (the device going idle or the
    // stall timer), so this wait wakes for it without polling.
    while (mm.mode() == MultimediaControl::ModePlaying)
        events::waitForNext();
    mm.setCommand(QStringLiteral("Close"));
}
