/*
 * Loads a shared token from a one-line config file and checks header values against it without
 * keeping the token itself. Load opens the file and refuses it unless it is a regular file with no
 * group or other permission bits and at most 4096 bytes. It then reads the file and passes the
 * text to Parse. Parse finds the single non-comment line, cuts out the quoted token and checks its
 * length and characters, then builds a FrontSecret, which keeps only the token's SHA-256 digest.
 * matches hashes a candidate and compares the two digests in constant time.
 */
#include "front_secret.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace refserver {

namespace {

// Returns the raw 32-byte digest as binary, not hex; any failure of the digest call is thrown, not
// returned.
std::string Sha256(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot compute a SHA-256 digest");
    return std::string(reinterpret_cast<const char*>(digest), size);
}

bool IsTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_';
}

// Strips spaces, tabs and carriage returns from both ends, so a file saved with CRLF line ends
// still parses; a line of only such characters becomes empty.
std::string_view Trimmed(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

constexpr std::string_view Expected =
    "the file must hold one line: proxy_set_header X-Tillora-Front \"TOKEN\"; with a TOKEN "
    "of 32 to 128 letters, digits, \"-\" or \"_\"";

} // namespace

// Only the digest is kept; the token's own copy is overwritten once it has been hashed.
FrontSecret::FrontSecret(std::string token) : m_digest(Sha256(token))
{
    std::fill(token.begin(), token.end(), '\0');
}

std::variant<FrontSecret, std::string> FrontSecret::Parse(std::string_view text)
{
    std::string_view token;
    int lines = 0;
    // The last line needs no newline: find returns npos there, and min clips it to the text's end.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        // Every line that is neither blank nor a comment counts, so a second valid line still
        // fails below with lines equal to 2.
        ++lines;
        constexpr std::string_view prefix = "proxy_set_header X-Tillora-Front \"";
        constexpr std::string_view suffix = "\";";
        // The size test stops the prefix's closing quote from also serving as the suffix's: a line
        // that is the prefix followed only by ; passes both the starts_with and ends_with tests
        // but is one byte short.
        if (!line.starts_with(prefix) || !line.ends_with(suffix) ||
            line.size() < prefix.size() + suffix.size())
            return std::string(Expected);
        // token views into text; Load clears text only after Parse has copied the token into the
        // FrontSecret.
        token = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    }
    if (lines != 1 || token.size() < 32 || token.size() > 128 ||
        !std::all_of(token.begin(), token.end(), IsTokenCharacter))
        return std::string(Expected);
    return FrontSecret(std::string(token));
}

std::variant<FrontSecret, std::string> FrontSecret::Load(const std::string& path)
{
    // Opening once and using fstat on that descriptor makes the checks and the read apply to the
    // same file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "cannot read the front's secret " + path + ": " + std::strerror(errno);
    struct stat info{};
    std::string text;
    std::string problem;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "the front's secret " + path + " is not a regular file";
    } else if ((info.st_mode & 077) != 0) {
        // Whoever can read it can pass for the front.
        problem = "the front's secret " + path +
                  " may be read or changed by other users: it must be its owner's alone "
                  "(chmod 600)";
    } else if (info.st_size > 4096) {
        problem = "the front's secret " + path + " is larger than 4096 bytes";
    } else {
        // One byte more than the limit, so a file that grew after fstat shows itself as over 4096
        // bytes within a single read.
        char buffer[4097];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = "cannot read the front's secret " + path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0)
                break;
            text.append(buffer, std::size_t(n));
            if (text.size() > 4096) {
                problem = "the front's secret " + path + " is larger than 4096 bytes";
                break;
            }
        }
    }
    ::close(fd);
    if (!problem.empty())
        return problem;
    auto parsed = Parse(text);
    // Overwrites the file's text, which held the token, whether or not it parsed.
    std::fill(text.begin(), text.end(), '\0');
    if (const auto* error = std::get_if<std::string>(&parsed))
        return "the front's secret " + path + " is not usable: " + *error;
    return parsed;
}

bool FrontSecret::matches(std::string_view value) const
{
    // Digests of equal length: the comparison's time says nothing of how
    // much of a guess was right.
    const std::string digest = Sha256(value);
    // Both digests are always 32 bytes, so comparing m_digest.size() bytes never reads past either
    // one.
    return CRYPTO_memcmp(digest.data(), m_digest.data(), m_digest.size()) == 0;
}

} // namespace refserver
