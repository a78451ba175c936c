#include "Recorder.h"

#include "audio/MultimediaControl.h"
#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/EventPump.h"
#include "core/Feedback.h"
#include "core/ProgramFolder.h"
#include "core/ServerLink.h"
#include "core/Ui.h"
#include "protocol/SendFlow.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>

namespace {
void setEnabled(std::initializer_list<QWidget*> controls, bool enabled)
{
    for (QWidget* c : controls)
        c->setEnabled(enabled);
}
} // namespace

void Recorder::recordPressed()
{
    st.intRecording ^= 1;
    if (st.intRecording == 1) {
        deleteOldRecordings();
        setEnabled({w.txtInbox, w.cmdPreview}, false);
        w.cmdRecord->setText(QStringLiteral("Stop Recording"));
        setEnabled({w.cmdRetrieve, w.cmdPlay, w.cmdPage, w.cmdDisconnect}, false);
        // The recording Send was offered for is gone; the poll offers Send
        // again once this one is stopped (it acts while Preview is on).
        w.cmdSend->setEnabled(false);
        MultimediaControl& mm = *w.MMControl1;
        mm.openWaveFile(st.strOutFile);
        mm.setCommand(QStringLiteral("Record"));
        st.intSecondsLeft = 15;
        return;
    }
    showStopped();
    w.MMControl1->setCommand(QStringLiteral("Save"));
    w.MMControl1->setCommand(QStringLiteral("Close"));
}

void Recorder::recordingInterrupted(qint64 keptMs)
{
    // The control is the prompt's now: nothing here drives it. The user
    // sees at once that the recording has ended and how much of it was
    // kept, rather than speak on into a recording that is no more and send
    // it believing it whole. The text stays until the user acts.
    if (st.intRecording == 0) return;
    st.intRecording = 0;
    showStopped();
    showClock();
    send.showFailure(QStringLiteral("Recording Cut Short After ") + QString::number(keptMs / 1000) +
                     QStringLiteral(" Seconds"));
}

void Recorder::showStopped()
{
    setEnabled({w.txtRecipient, w.txtInbox}, true);
    w.cmdRecord->setText(QStringLiteral("Record Message"));
    w.cmdPreview->setEnabled(true);
    // A link lost during the recording took Page and Disconnect with it.
    if (serverLink.loggedIn()) setEnabled({w.cmdPage, w.cmdDisconnect}, true);
}

void Recorder::showClock()
{
    w.labTime->setText(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
}

void Recorder::deleteOldRecordings()
{
    // Every "*.Dat" of the program folder goes, in any letter case, as on the
    // case-insensitive file system the folder was designed for.
    QDir folder(programFolder.path());
    const QStringList old = folder.entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden);
    for (const QString& name : old)
        folder.remove(name);
}

void Recorder::tickFirstHalf()
{
    if (st.intRecording == 0) {
        showClock();
        return;
    }
    w.labTime->setText(QStringLiteral("Time Remaining:") + QString::number(st.intSecondsLeft) +
                       QStringLiteral(" Seconds"));
    --st.intSecondsLeft;
    feedback.setStatusColour(ui::Red);
    feedback.setStatus(QStringLiteral("Recording in progress..."));
    if (st.intSecondsLeft == 0) recordPressed();
}

void Recorder::previewPressed()
{
    feedback.setStatusColour(ui::Yellow);
    feedback.setStatus(QStringLiteral("Previewing..."));
    setEnabled({w.cmdPage, w.cmdRecord, w.cmdDisconnect}, false);
    events::letPendingRun();
    feedback.playPrompt(QStringLiteral("c:\\kestra\\Msg.Dat"));
    // A send or a retrieval started while the recording played gives these
    // back when it ends.
    if (serverLink.exchangeUnderWay()) return;
    w.cmdRecord->setEnabled(true);
    // The link may have gone while the recording played.
    if (serverLink.loggedIn()) setEnabled({w.cmdPage, w.cmdDisconnect}, true);
}

void Recorder::playPressed()
{
    feedback.setStatusColour(ui::Green);
    feedback.setStatus(QStringLiteral("Playing..."));
}

void Recorder::replay()
{
    setEnabled({w.cmdPage, w.cmdDisconnect, w.cmdRecord, w.cmdPreview, w.cmdPlay, w.cmdRetrieve,
                w.cmdSave, w.txtInbox},
               false);
    // A message cut off by the loss of the link is not played as if whole;
    // the server keeps a message until its last byte is out.
    const bool cutOff = st.incomingCutOff;
    if (!cutOff) feedback.playPrompt(QStringLiteral("c:\\kestra\\Incoming.wav"));
    // Preview stays disabled: seven controls come back, not eight; those
    // that need the link only while it is still there, and those a send
    // under way (a replay clicked while it waits for its acknowledgment)
    // locked only once it has ended.
    setEnabled({w.cmdPlay, w.cmdSave}, true);
    if (serverLink.exchangeUnderWay()) return;
    setEnabled({w.cmdRecord, w.txtInbox}, true);
    if (serverLink.loggedIn()) setEnabled({w.cmdPage, w.cmdDisconnect, w.cmdRetrieve}, true);
    feedback.setStatusColour(ui::Black);
    feedback.setStatus(cutOff ? QStringLiteral("Message Was Cut Off: Retrieve It Again")
                              : QString());
}
