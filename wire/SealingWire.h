#pragma once
// The requests of sealed voice mail, on private links only, once logged in.
// Each is framed by lengths, so the server reads it whole without waiting
// for the link to be quiet:
//
//   publish  client: 'K', length (2 bytes, least significant first, 1 to
//            MaxRecordBytes), the user's record. No answer: the record is
//            stored for the address the link's key owns.
//   fetch    client: 'k', length (1 byte, 1 to 254), an address.
//            server: 'k', a status byte, and after FetchFound the record's
//            length (2 bytes) and the record, then the identity
//            certificate's length (2 bytes) and the certificate (DER).
//
// Lengths outside their bounds are refused (the server closes the link;
// the client takes the answer as malformed).
//
// A server that takes these requests says so in its TLS handshake: it picks
// SealingProtocol when the client offers it (ALPN). A server of an earlier
// version picks none and would close the link at the first of them, so a
// client sends them only on a link where that protocol was picked.

#include "sealing/SealedFormat.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace wire {

inline constexpr char PublishRequest = 'K';
inline constexpr char FetchRequest = 'k';
inline constexpr char FetchAnswer = 'k';
inline constexpr int MaxFetchAddressBytes = 254;
inline constexpr int MaxRecordBytes = sealing::MaxRecordBytes;
inline constexpr int MaxCertificateBytes = 16384;

enum class FetchStatus : char {
    Found = 'Y',    // a record and the certificate of the key it belongs to
    NoRecord = 'N', // no record for the address (or no such address)
    Busy = 'B',     // the store could not answer
};

QByteArray publishRequest(const QByteArray& record);

// The body of a request framed by a length of lengthBytes (1 or 2) at the
// front of `buffer`, taken from it once whole. OutOfBounds: a length
// outside 1 to `maximum` (nothing is taken).
enum class Framed { Incomplete, Complete, OutOfBounds };
Framed takeFramed(QByteArray& buffer, int lengthBytes, int maximum, QByteArray* body);
// Nothing for an address that no fetch can carry.
std::optional<QByteArray> fetchRequest(const QString& address);
QByteArray fetchAnswer(FetchStatus status, const QByteArray& record = {},
                       const QByteArray& certificate = {});

// The fetch answer as it arrives, in whatever pieces.
class FetchAnswerReader {
public:
    enum class State { Incomplete, Complete, Malformed };
    // Takes the bytes of an arrival; bytes after a whole answer are no part
    // of it and are left out.
    State add(const QByteArray& bytes);
    State state() const { return m_state; }

    FetchStatus status() const { return m_status; }
    const QByteArray& record() const { return m_record; }
    const QByteArray& certificate() const { return m_certificate; }

private:
    State parse();

    QByteArray m_bytes;
    State m_state = State::Incomplete;
    FetchStatus m_status = FetchStatus::Busy;
    QByteArray m_record;
    QByteArray m_certificate;
};

} // namespace wire
