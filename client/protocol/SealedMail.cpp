/*
 * Decides what a voice mail upload contains and whether a downloaded message may be played, going
 * by the correspondent's fetched record and certificate. Where the link seals, beforeSend and
 * beforeRetrieve start a fetch with a continuation, which takeArrival runs once the reader has the
 * whole answer. A send is then settled at once in decideSend, while a retrieval keeps the answer
 * in m_senderKeys until afterDownload. One reader and one continuation are shared, so only one
 * fetch can be awaited at a time.
 */
#include "SealedMail.h"

#include "core/ClientContext.h"
#include "core/ClientControls.h"
#include "core/CorrespondentPins.h"
#include "core/SealingLoader.h"
#include "core/ServerLink.h"
#include "core/SocketControl.h"
#include "keys/Fingerprint.h"
#include "protocol/SealedMailTexts.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QSslCertificate>

namespace {

const QString SealedUploadFile = QStringLiteral("Msg.Sealed");

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    // Written beside and renamed into place: a failure leaves no half file.
    QSaveFile file(path);
    // commit() runs only after a full-length write; until it succeeds, a file already at this path
    // keeps its old contents.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QString certificateFingerprint(const QByteArray& der)
{
    return keys::fingerprint(QSslCertificate(der, QSsl::Der));
}

} // namespace

SealedMail::SealedMail(ClientContext& ctx, ClientControls& w, ServerLink& serverLink)
    : ctx(ctx), w(w), serverLink(serverLink)
{
}

const sealing::Api* SealedMail::api()
{
    SocketControl& s = serverLink.socket();
    // Callers use identity()->key without a check of their own, relying on this test for a null
    // identity.
    if (!ctx.server.tls || !s.peerTakesSealing() || !w.tcpServer->identity()) return nullptr;
    const sealing::Api* table = sealingloader::api();
    // The pair is made on the first private link that seals, as the
    // identity key is; a folder where it cannot be kept seals nothing.
    if (!table || !table->loadOrMakeKeys(ctx.privateLinks.sealingKeyPath(), nullptr))
        return nullptr;
    return table;
}

void SealedMail::loggedIn()
{
    const sealing::Api* table = api();
    if (!table) return;
    const auto record =
        table->makeRecord(ctx.privateLinks.sealingKeyPath(), w.tcpServer->identity()->key.toPem());
    if (record) serverLink.socket().sendData(wire::publishRequest(*record));
}

// `done` may run before this returns, when no request can be built for the address, or later from
// takeArrival.
void SealedMail::fetch(const QString& address, std::function<void(Fetched)> done)
{
    const auto request = wire::fetchRequest(sealing::compareForm(address));
    // No server takes such an address (empty, too long): it has no record,
    // and the request that names it is refused as it always was.
    if (!request)
        return done(
            Fetched{wire::FetchAnswerReader::State::Complete, wire::FetchStatus::NoRecord, {}, {}});
    // Set before the request goes, since takeArrival claims arrivals only while a reader exists.
    m_reader.emplace();
    m_fetched = std::move(done);
    serverLink.socket().sendData(*request);
}

bool SealedMail::takeArrival(SocketControl& s)
{
    if (!m_reader) return false;
    const auto state = m_reader->add(s.getBytes());
    if (state == wire::FetchAnswerReader::State::Incomplete) return true;
    // A malformed answer gets here too, so the waiting step must check `state`.
    const Fetched fetched{state, m_reader->status(), m_reader->record(), m_reader->certificate()};
    m_reader.reset();
    // The step it was awaited for may start another fetch.
    std::exchange(m_fetched, {})(fetched);
    return true;
}

void SealedMail::linkLost()
{
    m_reader.reset();
    // Dropped, not called: the waiting flow has to end by itself, as SendFlow::linkLost does.
    m_fetched = {};
    m_senderKeys.reset();
    m_sender.clear();
    sendEnded();
}

QString SealedMail::sealedFile() const
{
    return ctx.folder.path() + QLatin1Char('/') + SealedUploadFile;
}

void SealedMail::beforeSend(const QString& recipient, const QString& recordingFile,
                            std::function<void(SendDecision)> proceed)
{
    // A send refused after going unsealed never reaches afterAcknowledgment, so its flag could
    // still be set here.
    m_sentUnsealed = false;
    sendEnded();
    if (!api()) return proceed(SendDecision{std::nullopt, recordingFile});
    // Copies are captured because the caller's strings may be gone when the answer comes.
    fetch(recipient, [this, recipient, recordingFile, proceed](Fetched fetched) {
        proceed(decideSend(recipient, recordingFile, fetched));
    });
}

SealedMail::SendDecision SealedMail::decideSend(const QString& recipient,
                                                const QString& recordingFile,
                                                const Fetched& fetched)
{
    using wire::FetchStatus;
    // Asked again, as the link may have changed while the answer was awaited.
    const sealing::Api* table = api();
    // Whether the recipient has a record is not known: sending unsealed
    // could hand the server what the recipient expects sealed.
    if (!table || fetched.state != wire::FetchAnswerReader::State::Complete ||
        fetched.status == FetchStatus::Busy)
        return {sealedtexts::ServerBusy, {}};
    if (fetched.status == FetchStatus::NoRecord) {
        m_sentUnsealed = true;
        return {std::nullopt, recordingFile};
    }
    // A record that does not verify counts as a changed key: either way the
    // key to seal to is not the recipient's own.
    const auto key = table->verifiedRecordKey(fetched.record, fetched.certificate);
    // The pins are consulted only once the record has verified, so a certificate that fails is not
    // shown to them.
    if (!key || CorrespondentPins(ctx.privateLinks.folder())
                        .see(recipient, certificateFingerprint(fetched.certificate)) ==
                    PinFile::Seen::Changed)
        return {sealedtexts::KeyChanged, {}};
    const auto audio = readFile(recordingFile);
    if (!audio) return {QStringLiteral("Recording Could Not Be Read"), {}};
    const auto sealed =
        table->seal({*audio, ctx.strYourEmail, recipient, QDateTime::currentSecsSinceEpoch(),
                     w.tcpServer->identity()->key.toPem(), *key});
    // The path is handed out only once the whole file is in place; SendFlow opens it later, when
    // the server asks for the size.
    if (!sealed || !writeWhole(sealedFile(), *sealed)) return {sealedtexts::CannotSeal, {}};
    return {std::nullopt, sealedFile()};
}

std::optional<QString> SealedMail::afterAcknowledgment()
{
    // Cleared on reading, so the note is given once. SendFlow ends the send before asking, so
    // sendEnded must leave this flag alone.
    if (!std::exchange(m_sentUnsealed, false)) return std::nullopt;
    return sealedtexts::SentUnsealed;
}

void SealedMail::sendEnded()
{
    QFile::remove(sealedFile());
}

QString SealedMail::listedSender(const QString& listLine)
{
    const QLatin1String from("From ");
    if (!listLine.startsWith(from)) return QString();
    const qsizetype end = listLine.indexOf(QLatin1Char(' '), from.size());
    return end < 0 ? QString() : listLine.mid(from.size(), end - from.size());
}

void SealedMail::beforeRetrieve(const QString& listLine, std::function<void()> proceed)
{
    m_senderKeys.reset();
    m_sender = listedSender(listLine);
    if (m_sender.isEmpty() || !api()) return proceed();
    // Unlike a send, the retrieval goes on whatever the answer; afterDownload judges it once the
    // message itself is there.
    fetch(m_sender, [this, proceed](Fetched fetched) {
        m_senderKeys = fetched;
        proceed();
    });
}

SealedMail::Incoming SealedMail::afterDownload(const QString& incomingFile)
{
    // Taken out, so keys fetched for this message cannot serve the next one.
    const std::optional<Fetched> keys = std::exchange(m_senderKeys, std::nullopt);
    const bool senderSeals = keys && keys->state == wire::FetchAnswerReader::State::Complete &&
                             keys->status == wire::FetchStatus::Found;
    const auto body = readFile(incomingFile);
    if (!body || !sealing::looksSealed(*body)) {
        if (senderSeals) return {std::nullopt, sealedtexts::NotSealed};
        return {};
    }
    const sealing::Api* table = api();
    // A sealed body whose sender's status was NoRecord or Busy ends here, with no certificate to
    // check it against.
    if (!table || !senderSeals) return {sealedtexts::NotVerified, std::nullopt};
    if (CorrespondentPins(ctx.privateLinks.folder())
            .see(m_sender, certificateFingerprint(keys->certificate)) == PinFile::Seen::Changed)
        return {sealedtexts::SenderKeyChanged, std::nullopt};
    const sealing::OpenResult opened =
        table->open(ctx.privateLinks.sealingKeyPath(),
                    {*body, nullptr, ctx.strYourEmail, m_sender, keys->certificate});
    if (opened.failure != sealing::OpenFailure::None)
        return {sealedtexts::NotVerified, std::nullopt};
    // The audio takes the sealed message's place under the same name.
    if (!writeWhole(incomingFile, opened.message.audio))
        return {QStringLiteral("Message Could Not Be Saved"), std::nullopt};
    return {};
}
