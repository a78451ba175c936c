#pragma once
// One client link on the voice-mail port: reads requests from the byte
// stream whatever way TCP splits or joins them, answers them from the store
// and never blocks. Every size it reads is bounded, an upload holds memory
// only for bytes that have arrived and must keep up a minimum rate, and a
// message body goes out a piece at a time as the peer reads it.

#include "SessionTimers.h"
#include "StoreTables.h"
#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class MailServer;
class UploadHold;
class QTcpSocket;

class ClientSession : public QObject {
    Q_OBJECT
public:
    ClientSession(QTcpSocket* socket, MailServer& server, int number);
    ~ClientSession() override;
    // Drops the link at once (server shutdown).
    void abort();
    // The shared output budget has room again.
    void resumeOutput();

    // Longest address-bearing request, and longest retrieve line, accepted.
    static constexpr int MaxFieldBytes = 1024;
    // Input held while a request is being served (the client sends nothing
    // meanwhile); more closes the link.
    static constexpr int MaxHeldInputBytes = 64 * 1024;
    // Answers a peer may leave unread before it is taken for one that never reads.
    static constexpr int MaxUnreadAnswerBytes = 256 * 1024;
    // First answers to a retrieve request and the acknowledgment of a send.
    static constexpr char FoundAnswer[] = "Message follows";
    static constexpr char NotFoundAnswer[] = "Message not found";
    static constexpr char StoredAnswer[] = "Message stored";
    // The size answered for a message that is not there: the client shows
    // the retrieval as failed.
    static constexpr qint32 NoMessageSize = -1;

Q_SIGNALS:
    void finished();

private:
    enum class State {
        First,
        Gather,
        Ready,
        RetrieveLine,
        SkipLine, // the rest of an over-long retrieve line
        AwaitSize,
        AwaitData,
        Answered, // the last answer is out; input is dropped until the close
        Closed
    };
    enum class Field { Login, Lookup, PagerOff, Recipient };

    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onTimeout();
    void process();
    void resume();
    void armTimeout();
    void startGather(Field field);
    void onFieldComplete();
    void refuseOverlongField();
    void handleRequest(char c);
    void answerAndEnd(const QByteArray& answer);

    void login(const QByteArray& raw);
    void admit(const QString& address);
    void refuseLogin(const char* reason);
    void lookup(const QByteArray& raw);
    void lookupFor(const QString& own, const QString& target);
    void answerLookup(const QString& own, const QString& target);
    void pagerOff(const QByteArray& raw);
    void pagerOffFor(const QString& address);
    void pagerOn();
    void selectMessage(const QByteArray& line);
    void sendSize();
    void sendBody();
    void pumpBody();
    void finishBody();
    void releaseWrittenOutput();
    void sendRequest(const QByteArray& raw);
    void acceptSize(qint32 size);
    // The answer to a send refused by the store's limits; the client shows
    // the text after "U ".
    static QByteArray sendRefusal(RecipientCheck check);
    void takeUploadBytes();
    void finishUpload();
    void releaseUpload();
    void releaseOutput();

    void write(const QByteArray& bytes);
    void closeLink(const QString& reason, const QByteArray& lastWords = {});
    // Resets the link at once, dropping what it has not taken.
    void drop(const QString& reason);
    void log(const QString& event) const;

    QTcpSocket* m_socket;
    MailServer& m_server;
    int m_number;
    QString m_peer;    // address:port, for the log
    QString m_peerKey; // address, for the per-address limits
    State m_state = State::First;
    bool m_finished = false;
    bool m_waiting = false; // a store call of this link is under way
    Field m_field = Field::Login;
    bool m_fieldTooLong = false;
    QByteArray m_buffer;
    SessionTimer m_gatherTimer;
    SessionTimer m_timeout;

    // On a private (TLS) link: the fingerprint of the client's certificate
    // (empty when it presented none). Nothing on a plain link.
    std::optional<QString> m_key;
    QString m_user;
    std::optional<qint64> m_selected;
    qint64 m_selectedSize = 0;

    // A body going out.
    bool m_streaming = false;
    bool m_readingPiece = false;
    qint64 m_streamed = 0;      // bytes read from the store and queued
    qint64 m_outputCharged = 0; // against the shared output budget
    qint64 m_outputReading = 0; // of that, the piece being read

    // An upload coming in.
    QString m_recipient;
    qint64 m_expected = 0;
    // Its slot and bytes against the server's limits, from the size on;
    // handed to the store with the body.
    std::shared_ptr<UploadHold> m_upload;
    qint64 m_windowBytes = 0; // arrived in the current stall time
    QByteArray m_data;
};
