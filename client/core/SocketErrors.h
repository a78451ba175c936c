#pragma once
// Socket failures carry the classic numbers that callers test: a timed-out
// connect is 10060, a refused one 10061.

#include <QAbstractSocket>
#include <QString>

struct SocketFailure {
    int number = 0;
    QString description;
};

namespace socketerrors {
inline constexpr int TimedOut = 10060;
inline constexpr int Refused = 10061;
inline constexpr int AddressInUse = 10048;
inline constexpr int AddressNotAvailable = 10049;
inline constexpr int WrongState = 40020;
inline constexpr int InvalidArgument = 40018;
// Private (TLS) links. Numbers of our own, above the classic ones; their
// descriptions are meant to be shown alone, and fit the status line.
inline constexpr int CertificateChanged = 41001; // the pinned certificate differs
inline constexpr int NotPrivate = 41002;         // the peer does not speak TLS
inline constexpr int NoKey = 41003;              // our own key cannot be read or made
// Closed (or reset) before any answer to the handshake: a TLS server at its
// link limit does that; so may a plain server, but ours answers with text.
inline constexpr int ClosedInHandshake = 41004;
bool isPrivateLinkFailure(int number);
// The key words of a private link's failure, short enough for the link
// status box; empty for other failures.
QString brief(int number);

SocketFailure fromQt(QAbstractSocket::SocketError error);
SocketFailure make(int number);
} // namespace socketerrors
