#pragma once
// How the load generator reads the server's answers off a byte stream.

#include <string>

namespace replies {

// A login reply is whole when it names no messages, or once it holds as many
// lines as its lead field counts. Returns the count when whole, -1 before,
// -2 when the login was refused.
int loginReplyCount(const std::string& in);

// The 4-byte size field, least significant byte first.
std::string int32(int value);

} // namespace replies
