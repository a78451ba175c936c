/*
 * Judges a login reply from all the bytes gathered so far, so callers can ask again after each
 * read, and encodes the size field.
 */
#include "Replies.h"

#include <cstdlib>

namespace replies {

int loginReplyCount(const std::string& in)
{
    constexpr std::size_t Lead = 9;
    if (in.rfind("REFUSED", 0) == 0) return -2;
    if (in.size() < Lead) return -1;
    if (in.find("< You Have No Messages >", Lead) != std::string::npos) return 0;
    // A lead of 2 needs two line ends after it; with one, the result is -1.
    const int wanted = std::atoi(in.substr(0, Lead).c_str());
    int lines = 0;
    for (std::size_t at = in.find("\r\n", Lead); at != std::string::npos;
         at = in.find("\r\n", at + 2))
        ++lines;
    return lines >= wanted ? wanted : -1;
}

std::string int32(int value)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((unsigned(value) >> (8 * i)) & 0xff);
    return out;
}

} // namespace replies
