#include "Recorder.h"

#include "audio/MultimediaControl.h"
#include "core/ClientContext.h"
#include "core/EventPump.h"
#include "core/FrmClient.h"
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
    ClientState& st = w.st;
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
    if (w.st.intRecording == 0) return;
    w.st.intRecording = 0;
    showStopped();
    showClock();
    w.sendFlow().showFailure(QStringLiteral("Recording Cut Short After ") +
                             QString::number(keptMs / 1000) + QStringLiteral(" Seconds"));
}

void Recorder::showStopped()
{
    setEnabled({w.txtRecipient, w.txtInbox}, true);
    w.cmdRecord->setText(QStringLiteral("Record Message"));
    w.cmdPreview->setEnabled(true);
    // A link lost during the recording took Page and Disconnect with it.
    if (w.link().loggedIn()) setEnabled({w.cmdPage, w.cmdDisconnect}, true);
}

void Recorder::showClock()
{
    w.labTime->setText(QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
}

void Recorder::deleteOldRecordings()
{
    // Every "*.Dat" of the program folder goes, in any letter case, as on the
    // case-insensitive file system the folder was designed for.
    QDir folder(w.ctx.folder.path());
    const QStringList old = folder.entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden);
    for (const QString& name : old)
        folder.remove(name);
}

void Recorder::tickFirstHalf()
{
    ClientState& st = w.st;
    if (st.intRecording == 0) {
        showClock();
        return;
    }
    w.labTime->setText(QStringLiteral("Time Remaining:") + QString::number(st.intSecondsLeft) +
                       QStringLiteral(" Seconds"));
    --st.intSecondsLeft;
    w.setStatusColour(ui::Red);
    w.setStatus(QStringLiteral("Recording in progress..."));
    if (st.intSecondsLeft == 0) recordPressed();
}

void Recorder::previewPressed()
{
    w.setStatusColour(ui::Yellow);
    w.setStatus(QStringLiteral("Previewing..."));
    setEnabled({w.cmdPage, w.cmdRecord, w.cmdDisconnect}, false);
    events::letPendingRun();
    w.playPrompt(QStringLiteral("c:\\kestra\\Msg.Dat"));
    // A send or a retrieval started while the recording played gives these
    // back when it ends.
    if (w.exchangeUnderWay()) return;
    w.cmdRecord->setEnabled(true);
    // The link may have gone while the recording played.
    if (w.link().loggedIn()) setEnabled({w.cmdPage, w.cmdDisconnect}, true);
}

void Recorder::playPressed()
{
    w.setStatusColour(ui::Green);
    w.setStatus(QStringLiteral("Playing..."));
}

void Recorder::replay()
{
    setEnabled({w.cmdPage, w.cmdDisconnect, w.cmdRecord, w.cmdPreview, w.cmdPlay, w.cmdRetrieve,
                w.cmdSave, w.txtInbox},
               false);
    // A message cut off by the loss of the link is not played as if whole;
    // the server keeps a message until its last byte is out.
    const bool cutOff = w.st.incomingCutOff;
    if (!cutOff) w.playPrompt(QStringLiteral("c:\\kestra\\Incoming.wav"));
    // Preview stays disabled: seven controls come back, not eight; those
    // that need the link only while it is still there, and those a send
    // under way (a replay clicked while it waits for its acknowledgment)
    // locked only once it has ended.
    setEnabled({w.cmdPlay, w.cmdSave}, true);
    if (w.exchangeUnderWay()) return;
    setEnabled({w.cmdRecord, w.txtInbox}, true);
    if (w.link().loggedIn()) setEnabled({w.cmdPage, w.cmdDisconnect, w.cmdRetrieve}, true);
    w.setStatusColour(ui::Black);
    w.setStatus(cutOff ? QStringLiteral("Message Was Cut Off: Retrieve It Again") : QString());
}
