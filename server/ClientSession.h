#pragma once
// One client link on the voice-mail port: its conversations (log in, look
// up a pager, turn a pager off or on: ClientSessionAccount.cpp; retrieve and
// send: ClientSessionMail.cpp; publish and fetch sealing records:
// ClientSessionSealing.cpp), each answered from the store without ever
// blocking. The RequestReader frames the requests
// and bounds every size it reads; an upload holds memory only for bytes
// that have arrived and must keep up a minimum rate; a body goes out through
// a BodyStream a piece at a time as the peer reads it.

#include "BodyStream.h"
#include "ClientLink.h"
#include "RequestReader.h"
#include "SessionHost.h"
#include "SessionTimers.h"
#include "StoreTables.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class UploadHold;
class LinkTransport;

class ClientSession : public QObject, private RequestReader::Handler, private BodyStream::Listener {
    Q_OBJECT
public:
    ClientSession(LinkTransport* socket, SessionHost& host, int number, QObject* parent);
    ~ClientSession() override;
    // Drops the link at once (server shutdown).
    void abort();

    // Longest address-bearing request, and longest retrieve line, accepted.
    static constexpr int MaxFieldBytes = RequestReader::MaxFieldBytes;
    // Input held while a request is being served (the client sends nothing
    // meanwhile); more closes the link.
    static constexpr int MaxHeldInputBytes = 64 * 1024;
    // Answers a peer may leave unread before it is taken for one that never reads.
    static constexpr int MaxUnreadAnswerBytes = 256 * 1024;
    // First answers to a retrieve request and the acknowledgment of a send.
    static constexpr char FoundAnswer[] = "Message follows";
    static constexpr char NotFoundAnswer[] = "Message not found";
    static constexpr char StoredAnswer[] = "Message stored";
    // The answer to a TLS handshake on a plain server.
    static constexpr char PlainOnly[] = "This server takes plain links only\r\n";
    // The size answered for a message that is not there: the client shows
    // the retrieval as failed.
    static constexpr qint32 NoMessageSize = -1;

Q_SIGNALS:
    void finished();

private:
    enum class Phase {
        Open,
        Answered, // the last answer is out; input is dropped until the close
        Closed
    };

    // The link's events.
    void onReadable();
    void onWritten();
    void onClosed();
    void onTimeout();
    void resume();
    void armTimeout();

    // RequestReader::Handler
    bool holdsInput() const override { return m_waiting || m_body.isStreaming(); }
    bool admitsRequest() override;
    void frameBegun() override;
    void handle(const Request& request) override;
    bool takesSealingRequests() const override { return m_link.clientKey() && !m_user.isEmpty(); }

    // BodyStream::Listener
    void bodySent() override { finishBody(); }
    void bodyGone() override;
    void bodyWaitsForRoom() override { m_timeout.stop(); }
    void outputRoomAgain() override;

    // Makes a store call's reply wait for this link: input is held until it
    // comes, and `then` runs only while the link is still open.
    template <class Then> auto whileOpen(Then then)
    {
        m_waiting = true;
        return [this, then = std::move(then)](auto result) {
            m_waiting = false;
            if (m_phase == Phase::Closed) return;
            then(std::move(result));
        };
    }

    // The conversations.
    void login(const QByteArray& raw);
    void admit(const QString& address);
    void refuseLogin(const char* reason);
    void lookup(const QByteArray& raw);
    void lookupFor(const QString& own, const QString& target);
    void resumeNotices(const QString& own);
    void answerLookup(const QString& own, const QString& target);
    void pagerOff(const QByteArray& raw);
    void pagerOffFor(const QString& address);
    void pagerOn();
    void refuseOverlongField(Request::Field field);
    void selectMessage(const QByteArray& line);
    void sendSize();
    void sendBody();
    void finishBody();
    void sendRequest(const QByteArray& raw);
    void acceptSize(qint32 size);
    // The answer to a send refused by the store's limits; the client shows
    // the text after "U ".
    static QByteArray sendRefusal(RecipientCheck check);
    void takeUploadBytes(const QByteArray& bytes);
    void finishUpload();
    // Sealed voice mail, on private links once logged in.
    void publishRecord(const QByteArray& record);
    void fetchRecord(const QByteArray& rawAddress);
    void checkSealedOnly(const QString& recipient);
    bool uploadRefusedUnsealed();
    void acceptRecipient(const QString& recipient, bool mustBeSealed);

    void write(const QByteArray& bytes) { m_link.write(bytes); }
    void answerAndEnd(const QByteArray& answer);
    void closeLink(const QString& reason, const QByteArray& lastWords = {});
    // Resets the link at once, dropping what it has not taken.
    void drop(const QString& reason);
    void log(const QString& event) const;
    static qint64 nowSecs();

    SessionHost& m_host;
    ClientLink m_link;
    int m_number;
    QString m_peer;    // address:port, for the log
    QString m_peerKey; // address, for the per-address limits
    // The key's binding was checked for the request about to be taken.
    bool m_bindingChecked = false;
    Phase m_phase = Phase::Open;
    bool m_finished = false;
    bool m_waiting = false; // a store call of this link is under way
    SessionTimer m_timeout;
    RequestReader m_reader;
    BodyStream m_body;

    QString m_user;
    std::optional<qint64> m_selected;
    qint64 m_selectedSize = 0;

    // An upload coming in.
    QString m_recipient;
    qint64 m_expected = 0;
    // Its slot and bytes against the server's limits, from the size on;
    // handed to the store with the body.
    std::shared_ptr<UploadHold> m_upload;
    qint64 m_windowBytes = 0; // arrived in the current stall time
    QByteArray m_data;

    // Sealed voice mail: the last address whose record this link fetched
    // (--sealed-only lets a send to it through), and whether the upload
    // under way must be sealed.
    QString m_fetchedRecordOf;
    bool m_uploadMustBeSealed = false;
};
