#pragma once
// Everything the voice-mail server sends to the main window arrives here,
// one data arrival at a time. The window's state decides what an arrival
// is: the login reply, part of a download, or an answer to a send.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QtGlobal>

class Feedback;
class ProgramFolder;
class Recorder;
class SendFlow;
class ServerLink;
class SocketControl;
struct ClientControls;
struct ClientState;

class Dispatcher {
public:
    Dispatcher(const ProgramFolder& programFolder, ClientControls& w, ClientState& st,
               Feedback& feedback, ServerLink& serverLink, SendFlow& send, Recorder& recorder);
    void dispatch(int index, qint32 bytesTotal);
    // The link is gone: a login reply, a walk through the message list or a
    // download under way on it ends here.
    void linkLost();
    // The login reply's quiet time has passed: what has come is the reply
    // (the timer's event; public so the fuzzer can step it without waiting).
    void loginQuietElapsed();

    // How long the login reply may pause before what has come is taken as
    // the whole reply: short when it ends at a line end, longer when it
    // stops mid-line or holds no more than the lead field.
    static constexpr int QuietAfterLineEndMs = 50;
    static constexpr int QuietMidLineMs = 250;

private:
    void gatherLoginReply(SocketControl& s);
    // Where the lines the lead field counts end (one past the last LF), or
    // -1 while they are not all in or the field is no count; `seen` is how
    // much of the reply earlier arrivals brought.
    qsizetype endOfCountedLines(qsizetype seen);
    void clearLoginReply();
    void takeLoginReply();
    // The login's end: what its prompt kept locked.
    void offerPageAndRecord();
    void refusedLogin(const QString& reason);
    // False when the link was lost during the walk.
    bool walkMessageList(const QString& body);
    void downloadStep(SocketControl& s);
    void receiveBlock(SocketControl& s);
    void completeDownload();
    void saveFailed(qint64 unsaved);
    void failDownload(QString status = QStringLiteral("Message Could Not Be Retrieved"));
    void endDownload();
    void abandonDownload();

    const ProgramFolder& programFolder;
    ClientControls& w;
    ClientState& st;
    Feedback& feedback;
    ServerLink& serverLink;
    SendFlow& send;
    Recorder& recorder;
    QByteArray m_loginReply;
    int m_loginLinesIn = 0; // line ends in m_loginReply past the lead field
    QTimer m_loginQuiet;
    QFile m_incoming;
    quint64 m_download = 0;      // counts ended downloads
    quint64 m_link = 0;          // counts links begun and lost: a handler that let
                                 // events run sees whether its link is still there
    bool m_finishing = false;    // a finished download is letting events run
    bool m_refusalShown = false; // the status line tells of a refused login
    QString m_saveFailed;        // why the message being received cannot be saved
};
