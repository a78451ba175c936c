#include "Recorder.h"

#include "core/FrmClient.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>

void Recorder::recordPressed() {}

void Recorder::tickFirstHalf()
{
    if (w.st.intRecording == 0)
        w.labTime->setText(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
}

void Recorder::previewPressed() {}
void Recorder::playPressed() {}
void Recorder::replay() {}
