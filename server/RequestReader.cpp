/*
 * Runs a state machine over one buffer: append adds bytes, and read goes from stage to stage until
 * the buffer is empty, the handler holds the input or a stage needs more. Address fields have no
 * end mark, so the gather timer closes them through onQuiet; other requests end by their letter, a
 * line feed, a count or a length. Only the handler knows when an upload follows, so it must set
 * that stage itself.
 */
#include "RequestReader.h"

#include "keys/TlsRecord.h"
#include "wire/SealingWire.h"
#include "wire/Wire.h"

RequestReader::RequestReader(SessionTimers& timers, int gatherMs, Handler& handler)
    : m_gatherTimer(timers, [this] { onQuiet(); }), m_handler(handler)
{
    m_gatherTimer.setInterval(gatherMs);
}

void RequestReader::stop()
{
    m_stage = Stage::Stopped;
    m_gatherTimer.stop();
    m_buffer.clear();
}

void RequestReader::expectUploadBody(qint64 size)
{
    m_uploadLeft = size;
    m_stage = Stage::AwaitData;
}

void RequestReader::read()
{
    while (!m_buffer.isEmpty() && !m_handler.holdsInput()) {
        switch (m_stage) {
        case Stage::First: {
            const char c = m_buffer.front();
            m_buffer.remove(0, 1);
            // A gathered field moves the stage on. The two other outcomes leave it at First, so
            // unless the handler stops the reader, the next byte is judged as a first byte again.
            if (c == 'L')
                startGather(Request::Field::Login);
            else if (c == 'P')
                startGather(Request::Field::Lookup);
            else if (c == 'l')
                startGather(Request::Field::PagerOff);
            else if (keys::opensTlsHandshake(c))
                m_handler.handle({Request::Kind::TlsHandshake});
            else
                m_handler.handle({Request::Kind::UnknownFirst});
            break;
        }
        case Stage::Gather:
            if (m_fieldTooLong || m_buffer.size() > MaxFieldBytes) {
                // The rest of the field is dropped; it is answered once the
                // link is quiet, as any field.
                m_fieldTooLong = true;
                m_buffer.clear();
            }
            m_gatherTimer.start(); // complete once the link is quiet
            return;
        // After a false answer the break leads back to the loop's condition, so the handler must
        // by then hold the input or have stopped the reader; otherwise the same byte would be
        // asked about without end.
        case Stage::Ready: {
            // Asked before the request is taken: a handler that holds it
            // back (a check under way) finds it here when it reads again.
            if (!m_handler.admitsRequest()) break;
            const char c = m_buffer.front();
            m_buffer.remove(0, 1);
            takeRequest(c);
            break;
        }
        case Stage::RetrieveLine: {
            const qsizetype lf = m_buffer.indexOf('\n');
            if (lf < 0) {
                if (m_buffer.size() > MaxFieldBytes) {
                    m_buffer.clear();
                    m_stage = Stage::SkipLine;
                    m_handler.handle({Request::Kind::RetrieveLineTooLong});
                }
                return;
            }
            Request line{Request::Kind::Retrieve};
            line.bytes = m_buffer.left(lf + 1);
            m_buffer.remove(0, lf + 1);
            // Set before the handler runs, which may choose another stage by stop() or
            // expectUploadSize(); set afterwards, this would undo its choice.
            m_stage = Stage::Ready;
            m_handler.handle(line);
            break;
        }
        case Stage::SkipLine: {
            const qsizetype lf = m_buffer.indexOf('\n');
            m_buffer.remove(0, lf < 0 ? m_buffer.size() : lf + 1);
            if (lf >= 0) m_stage = Stage::Ready;
            break;
        }
        case Stage::AwaitSize: {
            if (m_buffer.size() < 4) return;
            Request size{Request::Kind::UploadSize};
            size.size = wire::decodeInt32(m_buffer.left(4));
            m_buffer.remove(0, 4);
            // The stage stays at AwaitSize, so the handler has to set the next one, or four more
            // bytes would be taken as another size.
            m_handler.handle(size);
            break;
        }
        case Stage::AwaitData:
            takeUploadBytes();
            break;
        case Stage::Framed:
            takeFramed();
            if (m_stage == Stage::Framed) return; // the rest is still to come
            break;
        case Stage::Stopped:
            m_buffer.clear();
            return;
        }
    }
}

void RequestReader::takeRequest(char c)
{
    switch (c) {
    case 'R':
        m_stage = Stage::RetrieveLine;
        m_handler.frameBegun();
        break;
    case 'G':
        m_handler.handle({Request::Kind::Size});
        break;
    case 'g':
        m_handler.handle({Request::Kind::Body});
        break;
    case 'S':
        startGather(Request::Field::Recipient);
        break;
    case 'p':
        m_handler.handle({Request::Kind::PagerOn});
        break;
    case wire::PublishRequest:
    case wire::FetchRequest:
        if (!m_handler.takesSealingRequests()) {
            m_handler.handle({Request::Kind::Unknown});
            break;
        }
        m_framedRequest = c;
        m_stage = Stage::Framed;
        m_handler.frameBegun();
        break;
    default:
        m_handler.handle({Request::Kind::Unknown});
    }
}

void RequestReader::startGather(Request::Field field)
{
    m_field = field;
    m_fieldTooLong = false;
    m_stage = Stage::Gather;
    // Started here too, since read() leaves its loop when nothing follows the letter: an "S" alone
    // ends as an empty field.
    m_gatherTimer.start();
    m_handler.frameBegun();
}

void RequestReader::onQuiet()
{
    if (m_stage != Stage::Gather) return;
    // Answered as requests again; the handler may end the link instead.
    m_stage = Stage::Ready;
    if (m_fieldTooLong) {
        Request refused{Request::Kind::FieldTooLong};
        refused.field = m_field;
        m_handler.handle(refused);
        return;
    }
    // Indexed by the value of Request::Field, so both must keep the same order.
    static constexpr Request::Kind KindOf[] = {Request::Kind::Login, Request::Kind::Lookup,
                                               Request::Kind::PagerOff, Request::Kind::Send};
    Request field{KindOf[int(m_field)]};
    // The whole buffer is the field, as nothing marks its end. It is emptied before the handler
    // runs, so a read() from there does not meet these bytes again.
    field.bytes = std::exchange(m_buffer, {});
    m_handler.handle(field);
}

void RequestReader::takeUploadBytes()
{
    // The next bytes are handed on whole; the handler counts them before
    // it keeps them, and ends the link when they do not fit.
    const qsizetype take = qMin<qint64>(m_uploadLeft, m_buffer.size());
    Request piece{Request::Kind::UploadBytes};
    piece.bytes = m_buffer.left(take);
    m_buffer.remove(0, take);
    m_uploadLeft -= take;
    if (m_uploadLeft == 0) m_stage = Stage::Ready;
    m_handler.handle(piece);
}

void RequestReader::takeFramed()
{
    // Framed by a length, so whole at its last byte: no quiet to wait for.
    const bool publish = m_framedRequest == wire::PublishRequest;
    Request request{publish ? Request::Kind::Publish : Request::Kind::Fetch};
    switch (wire::takeFramed(m_buffer, publish ? 2 : 1,
                             publish ? wire::MaxRecordBytes : wire::MaxFetchAddressBytes,
                             &request.bytes)) {
    // No request is made and the stage stays at Framed, which tells read() to wait for more input.
    case wire::Framed::Incomplete:
        return;
    case wire::Framed::OutOfBounds:
        m_stage = Stage::Ready;
        request.kind = Request::Kind::FramedOutOfBounds;
        break;
    case wire::Framed::Complete:
        m_stage = Stage::Ready;
        break;
    }
    m_handler.handle(request);
}
