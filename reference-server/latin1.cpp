/*
 * Converts text between UTF-8 and ISO-8859-1. ToLatin1 runs one Latin1Encoder over the whole text.
 * The encoder's m_lead and m_skip carry an unfinished sequence from one append to the next, so
 * finish must follow the last append. FromLatin1 turns each byte from 0x80 up into two bytes.
 */
#include "latin1.h"

namespace refserver {

std::string ToLatin1(const std::string& utf8)
{
    std::string out;
    out.reserve(utf8.size());
    Latin1Encoder encoder;
    encoder.append(out, utf8);
    encoder.finish(out);
    return out;
}

void Latin1Encoder::append(std::string& out, std::string_view utf8)
{
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (m_skip > 0) {
            --m_skip;
        } else if (m_lead) {
            // Whatever follows a lead byte is taken as its continuation.
            const unsigned cp = (m_lead & 0x1F) << 6 | (c & 0x3F);
            // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Any lead from C4 up gives 0x100 or
            // more, so it becomes '?'.
            out += cp < 0x100 ? char(cp) : '?';
            m_lead = 0;
        } else if (c < 0x80) {
            out += ch;
        } else if ((c & 0xE0) == 0xC0) {
            m_lead = c;
        } else {
            out += '?';
            // Leads of three or four bytes give one '?' and drop their next two or three bytes. A
            // stray continuation byte gives '?' and skips nothing.
            m_skip = (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        }
    }
}

void Latin1Encoder::finish(std::string& out)
{
    if (m_lead)
        out += '?';
    m_lead = 0;
    m_skip = 0;
}

std::string FromLatin1(const std::string& latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Example: 0xE9 becomes 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace refserver
