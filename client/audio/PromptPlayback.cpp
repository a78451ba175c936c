#include "PromptPlayback.h"
#include "MultimediaControl.h"
void playPrompt(MultimediaControl&, const QString&) {}
