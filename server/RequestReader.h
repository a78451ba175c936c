#pragma once
// Reads a client's requests from the bytes of its link, whatever way TCP
// splits or joins them, and hands each on as a typed Request. It keeps the
// framing: the first request, the address fields that end when the link is
// quiet for the gather time, retrieve lines, an upload's size and body; and
// the caps on what a field or line may hold. What the link does with a
// request, and when the reader is to expect an upload, is the session's.

#include "SessionTimers.h"

#include <QByteArray>

struct Request {
    enum class Kind {
        Login,               // bytes: the address field after "L"
        Lookup,              // bytes: "own target" after "P"
        PagerOff,            // bytes: the address field after "l"
        Send,                // bytes: the recipient field after "S"
        FieldTooLong,        // field: which one; the rest of it was dropped
        Retrieve,            // bytes: the line after "R", up to its line feed
        RetrieveLineTooLong, // the rest of the line is dropped as it comes
        Size,                // "G"
        Body,                // "g"
        PagerOn,             // "p"
        Publish,             // bytes: the record after "K" and its length
        Fetch,               // bytes: the address after "k" and its length
        FramedOutOfBounds,   // a "K" or "k" whose length is out of bounds
        UploadSize,          // size: what the upload announces
        UploadBytes,         // bytes: the next bytes of the upload's body
        TlsHandshake,        // a TLS handshake's first byte on a plain link
        UnknownFirst,        // no first request the server knows
        Unknown,             // no request the server knows
    };
    enum class Field { Login, Lookup, PagerOff, Recipient };

    // A kind alone makes a request: handle({Request::Kind::Size}).
    Request(Kind kind) : kind(kind) {}

    Kind kind;
    Field field = Field::Login;
    QByteArray bytes;
    qint32 size = 0;
};

class RequestReader {
public:
    // Longest address-bearing request, and longest retrieve line, accepted.
    static constexpr int MaxFieldBytes = 1024;

    class Handler {
    public:
        virtual ~Handler() = default;
        // A request is being served: the input waits, held, until it is done.
        virtual bool holdsInput() const = 0;
        // Asked before each request after the first; false stops the reading:
        // the session ended the link, or holds the request back (holdsInput)
        // until it reads again.
        virtual bool admitsRequest() = 0;
        // A field or line began: it must be whole within the stall time,
        // however it trickles.
        virtual void frameBegun() = 0;
        virtual void handle(const Request& request) = 0;
        // Whether "K" and "k" are requests here (a private link, logged
        // in); elsewhere they stay unknown requests, as they always were.
        virtual bool takesSealingRequests() const { return false; }
    };

    enum class Stage {
        First,
        Gather,
        Ready,
        RetrieveLine,
        SkipLine, // the rest of an over-long retrieve line
        AwaitSize,
        AwaitData,
        Framed, // a "K" or "k": its length, then that many bytes
        Stopped // the link ended or its last answer is out: input is dropped
    };

    RequestReader(SessionTimers& timers, int gatherMs, Handler& handler);

    // Takes input and hands on what it completes, while the handler does
    // not hold the input; held input stays for the next read().
    void append(const QByteArray& bytes) { m_buffer += bytes; }
    void read();
    qsizetype heldBytes() const { return m_buffer.size(); }

    Stage stage() const { return m_stage; }
    // What the session expects next: the upload's size after its "G", its
    // body of `size` bytes after its "g", requests again after it.
    void expectUploadSize() { m_stage = Stage::AwaitSize; }
    void expectUploadBody(qint64 size);
    void expectRequests() { m_stage = Stage::Ready; }
    // Drops what is held and takes nothing more.
    void stop();

private:
    void startGather(Request::Field field);
    void onQuiet();
    void takeRequest(char c);
    void takeUploadBytes();
    void takeFramed();

    SessionTimer m_gatherTimer;
    Handler& m_handler;
    Stage m_stage = Stage::First;
    Request::Field m_field = Request::Field::Login;
    bool m_fieldTooLong = false;
    qint64 m_uploadLeft = 0;
    char m_framedRequest = 0;
    QByteArray m_buffer;
};
