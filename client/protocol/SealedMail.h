#pragma once
// Sealed voice mail in the flows, on private links: the user's record
// published at each login, the recipient's record fetched and the
// recording sealed before the send request, the sender's certificate
// fetched before the retrieve request and the message opened once its last
// block is in. Each step is called from one clear point of the send and
// retrieve flows and of the dispatcher; on plain links, or where the sealing
// module or the user's keys are missing, every step lets the flow go on as
// it always has.

#include "wire/SealingWire.h"

#include <QString>
#include <functional>
#include <optional>

class ClientContext;
class ServerLink;
class SocketControl;
struct ClientControls;
namespace sealing {
struct Api;
}

class SealedMail {
public:
    SealedMail(ClientContext& ctx, ClientControls& w, ServerLink& serverLink);

    // Right after the login reply is taken: publishes the user's record.
    void loggedIn();
    // The dispatcher's arrivals: taken (true) while a fetch awaits its answer.
    bool takeArrival(SocketControl& s);
    // The link is gone: an awaited answer never comes, and nothing waits for it.
    void linkLost();

    // Before the send request. `proceed` is called (now, or when the
    // recipient's record has come) with what is to be uploaded: the sealed
    // recording, or the recording itself; or with a failure text when the
    // send must not go out.
    struct SendDecision {
        std::optional<QString> failure;
        QString uploadFile;
    };
    void beforeSend(const QString& recipient, const QString& recordingFile,
                    std::function<void(SendDecision)> proceed);
    // After the acknowledgment: what the status line says about this send
    // (a recipient without a record got it unsealed), or nothing.
    std::optional<QString> afterAcknowledgment();
    // The send is over: its sealed copy goes.
    void sendEnded();

    // Before the retrieve request of a list line; `proceed` sends it.
    void beforeRetrieve(const QString& listLine, std::function<void()> proceed);
    // After the last block, before anything is played: a sealed message is
    // opened into `incomingFile` (the sender's recording, byte for byte).
    struct Incoming {
        std::optional<QString> failure; // nothing to play or keep: why
        std::optional<QString> note;    // played, with this said after it
    };
    Incoming afterDownload(const QString& incomingFile);

    // The list line's sender ("From alice@example.org  ..."); empty when the
    // line names none.
    static QString listedSender(const QString& listLine);

private:
    struct Fetched {
        wire::FetchAnswerReader::State state = wire::FetchAnswerReader::State::Malformed;
        wire::FetchStatus status = wire::FetchStatus::Busy;
        QByteArray record;
        QByteArray certificate;
    };
    // The sealing module, when this link seals at all.
    const sealing::Api* api();
    void fetch(const QString& address, std::function<void(Fetched)> done);
    SendDecision decideSend(const QString& recipient, const QString& recordingFile,
                            const Fetched& fetched);
    QString sealedFile() const;

    ClientContext& ctx;
    ClientControls& w;
    ServerLink& serverLink;
    std::optional<wire::FetchAnswerReader> m_reader;
    std::function<void(Fetched)> m_fetched;
    bool m_sentUnsealed = false;
    // The sender of the message being retrieved, as the fetch before it found them.
    QString m_sender;
    std::optional<Fetched> m_senderKeys;
};
