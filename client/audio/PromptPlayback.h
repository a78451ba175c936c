#pragma once
#include <QString>
class MultimediaControl;
void playPrompt(MultimediaControl& mm, const QString& path);
