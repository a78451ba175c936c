/*
 * Builds and takes apart the length-framed messages of sealed voice mail, whose bytes may arrive
 * in pieces. takeFramed() cuts a body from the front of the caller's buffer once it is whole,
 * while FetchAnswerReader gathers the bytes itself and parses them from the start on each arrival
 * until the answer is complete or malformed. A length above its limit is reported as soon as it is
 * read, without waiting for the bytes it announces.
 */
#include "SealingWire.h"

#include "wire/Wire.h"

#include <QtEndian>

namespace wire {
namespace {

QByteArray length16(qsizetype n)
{
    QByteArray out(2, Qt::Uninitialized);
    // `n` must fit in 16 bits, as the cast keeps only the low 16: 258 is written as the bytes 2,
    // 1.
    qToLittleEndian(quint16(n), out.data());
    return out;
}

// A 2-byte length and that many bytes at `at`, within `limit`; nothing
// while they are not all in. *bad is set for a length beyond the limit.
std::optional<QByteArray> lengthAndBytes(const QByteArray& in, qsizetype& at, int limit, bool* bad)
{
    if (in.size() - at < 2) return std::nullopt;
    const quint16 n = qFromLittleEndian<quint16>(in.constData() + at);
    if (n > limit) {
        *bad = true;
        return std::nullopt;
    }
    if (in.size() - at - 2 < n) return std::nullopt;
    const QByteArray bytes = in.mid(at + 2, n);
    // `at` moves only past a whole field: with a 3-byte record it goes from 2 to 7, where the
    // certificate's length starts.
    at += 2 + n;
    return bytes;
}

} // namespace

QByteArray publishRequest(const QByteArray& record)
{
    return PublishRequest + length16(record.size()) + record;
}

Framed takeFramed(QByteArray& buffer, int lengthBytes, int maximum, QByteArray* body)
{
    if (buffer.size() < lengthBytes) return Framed::Incomplete;
    const int length =
        lengthBytes == 1 ? quint8(buffer[0]) : qFromLittleEndian<quint16>(buffer.constData());
    // The buffer must start at the length, with the request's kind byte already taken off.
    if (length < 1 || length > maximum) return Framed::OutOfBounds;
    if (buffer.size() < lengthBytes + length) return Framed::Incomplete;
    *body = buffer.mid(lengthBytes, length);
    buffer.remove(0, lengthBytes + length);
    return Framed::Complete;
}

std::optional<QByteArray> fetchRequest(const QString& address)
{
    const QByteArray bytes = toWire(address);
    // A character outside Latin-1 would travel as "?" and so ask for a different address.
    if (bytes.isEmpty() || bytes.size() > MaxFetchAddressBytes || !carries(address))
        return std::nullopt;
    return FetchRequest + QByteArray(1, char(bytes.size())) + bytes;
}

QByteArray fetchAnswer(FetchStatus status, const QByteArray& record, const QByteArray& certificate)
{
    QByteArray out(1, FetchAnswer);
    out += char(status);
    if (status == FetchStatus::Found)
        out += length16(record.size()) + record + length16(certificate.size()) + certificate;
    return out;
}

FetchAnswerReader::State FetchAnswerReader::add(const QByteArray& bytes)
{
    if (m_state != State::Incomplete) return m_state;
    m_bytes += bytes;
    m_state = parse();
    if (m_state != State::Incomplete) m_bytes.clear();
    return m_state;
}

FetchAnswerReader::State FetchAnswerReader::parse()
{
    if (m_bytes.isEmpty()) return State::Incomplete;
    if (m_bytes[0] != FetchAnswer) return State::Malformed;
    if (m_bytes.size() < 2) return State::Incomplete;
    m_status = FetchStatus(m_bytes[1]);
    switch (m_status) {
    case FetchStatus::NoRecord:
    case FetchStatus::Busy:
        return State::Complete;
    case FetchStatus::Found:
        break;
    default:
        return State::Malformed;
    }
    qsizetype at = 2;
    bool bad = false;
    const auto record = lengthAndBytes(m_bytes, at, MaxRecordBytes, &bad);
    const auto certificate =
        record ? lengthAndBytes(m_bytes, at, MaxCertificateBytes, &bad) : std::nullopt;
    // Tested first, because a length beyond its limit also leaves `certificate` empty and would
    // otherwise pass for an answer still arriving.
    if (bad) return State::Malformed;
    if (!certificate) return State::Incomplete;
    m_record = *record;
    m_certificate = *certificate;
    return State::Complete;
}

} // namespace wire
