#include "RetrieveFlow.h"

#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/EventPump.h"
#include "core/Feedback.h"
#include "core/ProgramFolder.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "protocol/Controls.h"

#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

void RetrieveFlow::rowClicked(int row)
{
    // The no-messages row selects nothing; a cleared list reports row -1.
    if (!st.blnListReady || row < 0 || row >= static_cast<int>(st.strMsgLine.size())) return;
    st.strSelectedMsg = st.strMsgLine[static_cast<size_t>(row)];
    w.cmdRetrieve->setEnabled(true);
}

void RetrieveFlow::rowDoubleClicked(int)
{
    // The row's click has run already, so the selected line is this row's.
    if (st.blnListReady && st.intRetrieving == 0) retrieveClicked();
}

void RetrieveFlow::retrieveClicked()
{
    // One conversation at a time on the link: a request sent into a send or
    // another download would be taken for part of it.
    if (serverLink.exchangeUnderWay()) return;
    if (!serverLink.usable()) {
        // The request would be dropped and the window would wait for a
        // message that never comes; the previous message stays too.
        feedback.setStatus(QStringLiteral("Message Could Not Be Retrieved"));
        return;
    }
    // A retrieval that fails leaves no earlier message to replay.
    QFile::remove(programFolder.file(ProgramFolder::IncomingFile));
    st.incomingCutOff = false;
    // The line goes back exactly as the server listed it, CR LF included.
    serverLink.socket().sendData(QStringLiteral("R") + st.strSelectedMsg);
    // Replay and Save would act on the file being written, and Send would
    // start a conversation inside this one; the download's end gives the
    // first two back with the message (the replay), Send through the poll.
    controls::disable({w.cmdRetrieve, w.cmdRecord, w.cmdPage, w.cmdDisconnect, w.cmdClose,
                       w.txtRecipient, w.txtInbox, w.cmdPlay, w.cmdSave, w.cmdSend});
    st.intRetrieving = 1;
    st.intRetrieveStep = 0;
    events::letPendingRun();
}
