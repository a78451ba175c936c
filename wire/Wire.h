#pragma once
// Byte forms shared by the client, the pager and the reference server.
// Text travels as single-byte characters (Latin-1 stands in for the old
// Windows code page), unframed; a 32-bit integer as 4 bytes, least
// significant first.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace wire {

inline constexpr quint16 ServerPort = 3300;
inline constexpr quint16 PagerPort = 3201;
// The TLS application protocol (ALPN) by which a server says that it takes
// the sealing requests (see SealingWire.h).
inline constexpr char SealingProtocol[] = "kestra-seal/1";
inline constexpr int LeadFieldLength = 9;
inline constexpr char NoMessagesMarker[] = "< You Have No Messages >";
inline constexpr int NoMessagesMarkerLength = 24;
// The lead field of a login reply that admits no one (an address the server
// does not take); one line after it says why.
inline constexpr char RefusedLeadField[] = "REFUSED  ";
inline constexpr int MaxMessageLines = 256;
inline constexpr int UploadBlockSize = 1024;

QByteArray encodeInt32(qint32 value);
// Reads the first 4 bytes of `bytes` (least significant first); missing bytes count as 0.
qint32 decodeInt32(const QByteArray& bytes);

QByteArray toWire(const QString& text);
// Whether toWire keeps the text as it is: every character is Latin-1 (any
// other one would travel as "?").
bool carries(const QString& text);
QString fromWire(const QByteArray& bytes);

} // namespace wire
