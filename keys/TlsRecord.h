#pragma once
// Telling a TLS link from a plain one by its first byte: every TLS client
// opens with a handshake record (content type 22). No plain request of the
// protocol starts with that byte: they start with a letter, "^" or an
// address.

namespace keys {

inline constexpr char TlsHandshakeRecord = 0x16;

inline bool opensTlsHandshake(char firstByte)
{
    return firstByte == TlsHandshakeRecord;
}

} // namespace keys
