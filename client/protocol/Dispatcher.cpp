#include "Dispatcher.h"

#include "audio/Recorder.h"
#include "core/ClientControls.h"
#include "core/ClientState.h"
#include "core/EventPump.h"
#include "core/Feedback.h"
#include "core/ProgramFolder.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "core/Ui.h"
#include "protocol/Controls.h"
#include "protocol/SendFlow.h"
#include "wire/Wire.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStorageInfo>

namespace {
const QLatin1String NoMessages(wire::NoMessagesMarker);

// The server sends its whole login reply at once, but TCP may hand it over in
// pieces. A reply that names no messages is whole as soon as the marker is in;
// one whose lead field counts its lines is whole once that many lines are in;
// otherwise (a server whose lead field is no count) it is whole once the link
// has been quiet for a moment.
bool holdsNoMessagesMarker(const QByteArray& reply)
{
    return reply.indexOf(wire::NoMessagesMarker, wire::LeadFieldLength) >= 0;
}

// The lead field as a number of lines: digits, right-aligned with spaces.
// -1 when the field is not in yet or is no count.
int countedLines(const QByteArray& reply)
{
    if (reply.size() < wire::LeadFieldLength) return -1;
    const QByteArrayView field(reply.constData(), wire::LeadFieldLength);
    qsizetype i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    if (i == field.size()) return -1;
    int count = 0; // at most 9 digits: fits
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return -1;
        count = count * 10 + (field[i] - '0');
    }
    return count;
}

bool endsAtLineEnd(const QByteArray& reply)
{
    return reply.size() > wire::LeadFieldLength && reply.endsWith("\r\n");
}
} // namespace

Dispatcher::Dispatcher(const ProgramFolder& programFolder, ClientControls& w, ClientState& st,
                       Feedback& feedback, ServerLink& serverLink, SendFlow& send,
                       Recorder& recorder)
    : programFolder(programFolder), w(w), st(st), feedback(feedback), serverLink(serverLink),
      send(send), recorder(recorder)
{
    // Rows are single lines of text. Without this hint the list measures
    // every row again each time events run during the list walk.
    w.txtInbox->setUniformItemSizes(true);
    m_loginQuiet.setSingleShot(true);
    QObject::connect(&m_loginQuiet, &QTimer::timeout, &m_loginQuiet,
                     [this] { loginQuietElapsed(); });
    // Each new link starts a new login reply.
    QObject::connect(w.tcpServer, &SocketControlArray::connected, &m_loginQuiet, [this] {
        ++m_link;
        m_loginQuiet.stop();
        clearLoginReply();
    });
}

void Dispatcher::dispatch(int index, qint32)
{
    SocketControl& s = (*w.tcpServer)[index];
    if (st.intLoggedIn == 0) {
        gatherLoginReply(s);
        return;
    }
    if (st.intRetrieving == 1) {
        // The server sends nothing after the last block; anything that still
        // comes while the finished download lets events run is no new
        // download and must not truncate the message just received.
        if (m_finishing)
            s.getBytes();
        else
            downloadStep(s);
        return;
    }
    // The send conversation's answers; anything else is dropped.
    send.handleAnswer(s.getData());
}

// ---------------------------------------------------------------------------
// Login reply

void Dispatcher::loginQuietElapsed()
{
    m_loginQuiet.stop();
    // A reply gathered on a link that has since ended is not taken.
    if (st.intLoggedIn == 0 && serverLink.socket().state() == SocketControl::Connected &&
        !m_loginReply.isEmpty())
        takeLoginReply();
    else
        clearLoginReply();
}

void Dispatcher::gatherLoginReply(SocketControl& s)
{
    const qsizetype seen = m_loginReply.size();
    m_loginReply += s.getBytes();
    if (holdsNoMessagesMarker(m_loginReply)) {
        m_loginQuiet.stop();
        takeLoginReply();
        return;
    }
    if (const qsizetype end = endOfCountedLines(seen); end >= 0) {
        // Bytes past the counted lines are no part of the list: the count
        // is what the server says it listed.
        m_loginReply.truncate(end);
        m_loginQuiet.stop();
        takeLoginReply();
        return;
    }
    m_loginQuiet.start(endsAtLineEnd(m_loginReply) ? QuietAfterLineEndMs : QuietMidLineMs);
}

qsizetype Dispatcher::endOfCountedLines(qsizetype seen)
{
    // A count of 0 names no lines; such a reply ends with the no-messages
    // marker, which may still be on its way.
    const int count = countedLines(m_loginReply);
    if (count <= 0) return -1;
    // Only the bytes of this arrival are searched, so a reply split into
    // many arrivals costs no more than one.
    for (qsizetype at = std::max<qsizetype>(seen, wire::LeadFieldLength);
         (at = m_loginReply.indexOf('\n', at)) >= 0; ++at) {
        if (++m_loginLinesIn == count) return at + 1;
    }
    return -1;
}

void Dispatcher::clearLoginReply()
{
    m_loginReply.clear();
    m_loginLinesIn = 0;
}

void Dispatcher::takeLoginReply()
{
    // A reply shorter than the lead field counts as a lead field alone.
    const QString reply = wire::fromWire(m_loginReply);
    clearLoginReply();
    const QString body = reply.mid(wire::LeadFieldLength);
    if (reply.startsWith(QLatin1String(wire::RefusedLeadField))) {
        refusedLogin(body.trimmed());
        return;
    }
    st.intLoggedIn = 1;
    if (std::exchange(m_refusalShown, false)) {
        feedback.setStatusColour(ui::Black);
        feedback.setStatus(QString());
    }
    // Each point below lets events run, and the link may end meanwhile:
    // then the list, the prompt and the controls are no longer this login's.
    const quint64 link = m_link;
    if (body.contains(NoMessages)) {
        w.txtInbox->addItem(body.left(wire::NoMessagesMarkerLength));
        st.blnListReady = false;
        events::letPendingRun();
        if (link != m_link) return;
        feedback.playPrompt(QStringLiteral("c:\\kestra\\Nonew.wav"));
        if (link != m_link) return;
        offerPageAndRecord();
        return;
    }
    if (!walkMessageList(body)) return;
    st.blnListReady = true;
    feedback.playPrompt(QStringLiteral("c:\\kestra\\Newmail.wav"));
    if (link != m_link) return;
    offerPageAndRecord();
    events::letPendingRun();
}

void Dispatcher::offerPageAndRecord()
{
    // A send or a retrieval started while the prompt played gives them back
    // when it ends.
    if (serverLink.exchangeUnderWay()) return;
    // So does a recording started while it played (Record is its Stop):
    // Pager would switch to the pager with the recording going on unseen.
    if (st.intRecording == 1) return;
    w.cmdPage->setEnabled(true);
    w.cmdRecord->setEnabled(true);
}

void Dispatcher::refusedLogin(const QString& reason)
{
    // The server took no login: there is no list to show and nothing to
    // send or page with. The link is let go; Reconnect tries again (once the
    // operator has admitted the address, say).
    serverLink.socket().close();
    feedback.setLinkStatus(QStringLiteral("Login Refused"));
    feedback.setStatusColour(ui::Red);
    feedback.setStatus(reason);
    m_refusalShown = true;
    w.cmdDisconnect->setEnabled(false);
    w.cmdReconnect->setEnabled(true);
}

bool Dispatcher::walkMessageList(const QString& body)
{
    // Row i of the inbox and strMsgLine[i] describe the same message, so
    // lines beyond the slots are dropped rather than shown without a line to
    // ask for. Text after the last LF is no line.
    //
    // Events run after every character, but the list is repainted once at
    // the end: a repaint per row made a full list take a quarter of a second
    // or more, where the walk itself takes a few milliseconds.
    const quint64 link = m_link;
    w.txtInbox->setUpdatesEnabled(false);
    QString line;
    int n = 0;
    for (const QChar c : body) {
        line += c;
        if (c == QLatin1Char('\n')) {
            if (n < wire::MaxMessageLines) {
                w.txtInbox->addItem(line.left(std::max<qsizetype>(0, line.size() - 2)));
                st.strMsgLine[n] = line;
                ++n;
            }
            line.clear();
        }
        events::letPendingRun();
        if (link != m_link) {
            // The rows shown so far belong to the lost link: a later login
            // must not find them above its own, out of step with its lines.
            w.txtInbox->clear();
            w.txtInbox->setUpdatesEnabled(true);
            return false;
        }
    }
    w.txtInbox->setUpdatesEnabled(true);
    return true;
}

// ---------------------------------------------------------------------------
// Download

void Dispatcher::downloadStep(SocketControl& s)
{
    switch (st.intRetrieveStep) {
    case 0:
        feedback.setStatus(QStringLiteral("Retrieving Voicemail..."));
        st.intRetrieveStep = 1;
        st.lngReceived = 0;
        // The previous message was deleted before the request, so the file
        // starts empty.
        m_incoming.setFileName(programFolder.file(ProgramFolder::IncomingFile));
        if (!m_incoming.open(QIODevice::WriteOnly)) {
            s.getBytes();
            failDownload();
            return;
        }
        s.getData();
        s.sendData(QStringLiteral("G"));
        return;
    case 1:
        // The size may come in pieces; it is whole at 4 bytes.
        if (s.bytesWaiting() < 4) return;
        st.intRetrieveStep = 2;
        st.lngIncomingSize = s.getLong();
        if (st.lngIncomingSize < 0) {
            failDownload();
            return;
        }
        s.sendData(QStringLiteral("g"));
        // An empty message has no data to wait for.
        if (st.lngIncomingSize == 0) completeDownload();
        return;
    default:
        receiveBlock(s);
        return;
    }
}

void Dispatcher::receiveBlock(SocketControl& s)
{
    // A further arrival handled while this one lets events run may finish
    // the download, or the link may close; then this arrival has nothing
    // left to do.
    const quint64 download = m_download;
    // The message is the announced number of bytes; what comes beyond them
    // (while an earlier arrival finishes the download) is no part of it.
    const qint64 wanted = qint64(st.lngIncomingSize) - st.lngReceived;
    const QByteArray block = s.getBytes().left(std::max<qint64>(0, wanted));
    if (block.isEmpty()) return;
    st.lngReceived += static_cast<qint32>(block.size());
    const bool whole = st.lngReceived >= st.lngIncomingSize;
    if (!m_saveFailed.isEmpty()) {
        // The rest of a message that could not be saved is read and dropped,
        // so none of it is later taken for an answer of the server.
        if (whole) failDownload(m_saveFailed);
        return;
    }
    // Flushed block by block: a full disk shows here, not as a cut-off
    // message reported complete.
    if (m_incoming.write(block) != block.size() || !m_incoming.flush()) {
        saveFailed(block.size());
        if (whole) failDownload(m_saveFailed);
        return;
    }
    const double share = static_cast<double>(st.lngReceived) / st.lngIncomingSize;
    const auto p = static_cast<qint64>(share * 100);
    feedback.setStatus(QStringLiteral("Receiving progress: ") + QString::number(p) +
                       QLatin1Char('%'));
    events::letPendingRun();
    if (download != m_download) return;

    if (st.lngReceived >= st.lngIncomingSize) completeDownload();
}

void Dispatcher::completeDownload()
{
    m_finishing = true;
    feedback.setStatus(QStringLiteral("File Transfer Complete"));
    endDownload();
    w.cmdDisconnect->setEnabled(true);
    w.cmdClose->setEnabled(true);
    events::letPendingRun();
    m_finishing = false;
    st.intRetrieving = 0;
    recorder.replay();
}

void Dispatcher::saveFailed(qint64 unsaved)
{
    // The partial file goes at once (on a full disk that frees the space);
    // the window waits for the rest of the message before it is given back.
    // Qt reports a full disk as a plain write error; the free space tells.
    const QStorageInfo disk(QFileInfo(m_incoming.fileName()).absolutePath());
    m_saveFailed = disk.bytesAvailable() < unsaved
                       ? QStringLiteral("Message Could Not Be Saved: Disk Full")
                       : QStringLiteral("Message Could Not Be Saved");
    m_incoming.close();
    m_incoming.remove();
    feedback.setStatus(m_saveFailed);
}

void Dispatcher::failDownload(QString status)
{
    // The server announced something that is no message, or the file cannot
    // be written: no message to play, and the window is given back.
    endDownload();
    m_incoming.remove();
    st.intRetrieving = 0;
    feedback.setStatus(status);
    controls::enable({w.cmdRetrieve, w.cmdRecord, w.cmdPage, w.cmdDisconnect, w.cmdClose,
                      w.txtRecipient, w.txtInbox});
}

void Dispatcher::endDownload()
{
    m_incoming.close();
    m_saveFailed.clear();
    st.intRetrieveStep = 0;
    ++m_download;
}

void Dispatcher::linkLost()
{
    ++m_link;
    m_loginQuiet.stop();
    clearLoginReply();
    st.blnListReady = false;
    if (st.intRetrieving == 1) {
        st.intRetrieving = 0;
        abandonDownload();
    }
}

void Dispatcher::abandonDownload()
{
    endDownload();
    // The partial file stays, but neither Save nor Replay may take it for
    // the message.
    st.incomingCutOff = true;
    // The list was locked by the Retrieve click and nothing else gives it
    // back; the next login fills it again and it must take clicks then.
    w.txtInbox->setEnabled(true);
}
