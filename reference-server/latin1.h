#pragma once

#include <string>
#include <string_view>

namespace refserver {

// UTF-8 to ISO-8859-1; characters beyond it become "?".
std::string ToLatin1(const std::string& utf8);

// The same a piece at a time: whatever the pieces, they give together what
// ToLatin1 gives for the whole text.
class Latin1Encoder
{
public:
    void append(std::string& out, std::string_view utf8);
    // After the last piece.
    void finish(std::string& out);

private:
    unsigned char m_lead = 0; // the first byte of a two-byte sequence
    int m_skip = 0;           // bytes left of a longer sequence
};

// ISO-8859-1 to UTF-8.
std::string FromLatin1(const std::string& latin1);

} // namespace refserver
