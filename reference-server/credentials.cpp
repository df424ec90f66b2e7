/*
 * Checks HTTP Basic sign-ins against a users file of crypt(3) hashes and keeps that file's users
 * current while the server runs. Parse and Load turn "user:hash" lines into a user-to-hash map.
 * verify decodes an Authorization value and hashes its password with crypt_r, using the stored
 * hash as the setting. On a match it remembers the value by its SHA-256, so remembered can answer
 * later requests without hashing. UsersFile::Open loads the file once; its watcher thread then
 * polls the file's stat data and swaps in a fresh Credentials under m_mutex, which current() hands
 * out as a shared snapshot.
 */
#include "credentials.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace refserver {

namespace {

// Verified values kept at most; past it the cache starts again.
constexpr std::size_t MaxVerified = 1024;

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse like plain ones: "
// a:b\r" becomes "a:b". All-blank text gives an empty view, which Parse skips.
std::string_view Trimmed(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::optional<std::string> DecodeBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096)
        return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int size = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     int(text.size()));
    if (size < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t length = std::size_t(size);
    // Each trailing '=' takes back one counted byte. Eight characters ending in "==" make
    // EVP_DecodeBlock report 6, which is trimmed to 4.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && length > 0; --i)
        --length;
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Returns the raw 32-byte digest, not hex; it serves only as a key in the Verified map.
std::string Sha256(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A hash crypt(3) can check: "$id$…" of a known method.
bool IsCryptHash(std::string_view hash)
{
    if (hash.size() < 4 || hash[0] != '$')
        return false;
    struct crypt_data data = {};
    const std::string copy(hash);
    // A null result, or one led by '*', is crypt_r's answer to an unknown method or a malformed
    // setting, so such a line's hash could never be checked.
    const char* result = crypt_r("probe", copy.c_str(), &data);
    return result && result[0] != '*';
}

} // namespace

// Every line is counted, blank and '#' ones included, so a message's line number matches the file.
// The first bad line ends the parse; there is no partial result.
std::variant<Credentials, std::string> Credentials::Parse(std::string_view text)
{
    Credentials credentials;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        // For a last line without a newline, find returns npos and min turns it into the text's
        // end. start then passes size, which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t colon = line.find(':');
        const std::string where = "line " + std::to_string(number);
        if (colon == std::string_view::npos || colon == 0)
            return where + " is not \"user:hash\"";
        const std::string user(line.substr(0, colon));
        const std::string_view hash = line.substr(colon + 1);
        if (!IsCryptHash(hash))
            return where + ": the password of \"" + user +
                   "\" is not a crypt hash (make one with: tillora-server --add-user)";
        // emplace keeps the first entry and reports false for a repeated user, which becomes an
        // error instead of an overwrite.
        if (!credentials.m_hashes.emplace(user, hash).second)
            return where + ": the user \"" + user + "\" is listed twice";
    }
    // Refused here because verify takes m_hashes.begin() for unknown users, so at least one hash
    // must exist.
    if (credentials.m_hashes.empty())
        return std::string("the users file names no user");
    return credentials;
}

std::variant<Credentials, std::string> Credentials::Load(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return "cannot read the users file " + path;
    std::ostringstream text;
    text << file.rdbuf();
    auto parsed = Parse(text.str());
    if (auto* error = std::get_if<std::string>(&parsed))
        return "the users file " + path + ": " + *error;
    return parsed;
}

namespace {

// The encoded part of a Basic Authorization value.
std::optional<std::string_view> EncodedBasic(std::string_view authorization)
{
    // The scheme is kept lower-case with its trailing blank and each header byte is lowered before
    // comparing, so "Basic " and "BASIC " both match. The size test demands at least one character
    // after the blank.
    constexpr std::string_view Scheme = "basic ";
    // The scheme's name is case-blind.
    if (authorization.size() <= Scheme.size() ||
        !std::equal(Scheme.begin(), Scheme.end(), authorization.begin(),
                    [](char a, char b) { return a == std::tolower((unsigned char)b); }))
        return std::nullopt;
    return Trimmed(authorization.substr(Scheme.size()));
}

} // namespace

// The user ends at the first colon, so a password may hold colons: a decoded "u:a:b" gives user
// "u" and password "a:b".
std::optional<BasicCredentials> ReadBasic(std::string_view authorization)
{
    const std::optional<std::string_view> encoded = EncodedBasic(authorization);
    const std::optional<std::string> pair = encoded ? DecodeBase64(*encoded) : std::nullopt;
    if (!pair)
        return std::nullopt;
    const std::size_t colon = pair->find(':');
    if (colon == std::string::npos || pair->find('\0', colon) != std::string::npos)
        return std::nullopt;
    return BasicCredentials{pair->substr(0, colon), pair->substr(colon + 1)};
}

// Keyed on the still-encoded text, so only a byte-identical Authorization value hits. The lock is
// needed because every request holding this snapshot shares one cache.
std::optional<std::string> Credentials::remembered(std::string_view authorization) const
{
    const std::optional<std::string_view> encoded = EncodedBasic(authorization);
    if (!encoded)
        return std::nullopt;
    const std::string key = Sha256(*encoded);
    std::lock_guard lock(m_verified->mutex);
    if (const auto known = m_verified->users.find(key); known != m_verified->users.end())
        return known->second;
    return std::nullopt;
}

std::optional<std::string> Credentials::verify(std::string_view authorization) const
{
    if (auto user = remembered(authorization))
        return user;
    const std::optional<BasicCredentials> basic = ReadBasic(authorization);
    if (!basic)
        return std::nullopt;
    const std::string& user = basic->user;
    const std::string& password = basic->password;
    const auto entry = m_hashes.find(user);
    // An unknown user costs the same hash as a known one.
    const std::string& hash = entry != m_hashes.end() ? entry->second : m_hashes.begin()->second;
    struct crypt_data data = {};
    const char* result = crypt_r(password.c_str(), hash.c_str(), &data);
    const bool matches = result && std::string_view(result).size() == hash.size() &&
                         CRYPTO_memcmp(result, hash.data(), hash.size()) == 0;
    // Clears crypt_r's work area whether or not the password matched.
    OPENSSL_cleanse(&data, sizeof data);
    if (!matches || entry == m_hashes.end())
        return std::nullopt;

    std::lock_guard lock(m_verified->mutex);
    // At MaxVerified the whole map is emptied rather than one entry evicted; clients remembered
    // before then pay one hash again on their next request.
    if (m_verified->users.size() >= MaxVerified)
        m_verified->users.clear();
    // EncodedBasic cannot give nullopt here, since ReadBasic succeeded on the same value. A
    // reloaded Credentials starts with an empty cache, so a removed user stops being remembered.
    m_verified->users.emplace(Sha256(*EncodedBasic(authorization)), user);
    return user;
}

std::variant<std::unique_ptr<UsersFile>, std::string> UsersFile::Open(std::string path)
{
    std::unique_ptr<UsersFile> file(new UsersFile(std::move(path)));
    // Looked at before it is read: a change made meanwhile is read again.
    file->m_seen = VersionOf(file->m_path);
    auto loaded = Credentials::Load(file->m_path);
    if (auto* error = std::get_if<std::string>(&loaded))
        return std::move(*error);
    file->m_current = std::make_shared<const Credentials>(std::get<Credentials>(std::move(loaded)));
    // Started only once m_current is set, so current() never returns null. The raw pointer stays
    // valid because the object lives on the heap and the destructor joins the thread first.
    file->m_watcher = std::thread([raw = file.get()] { raw->watch(); });
    return file;
}

// The flag is set under m_mutex so the watcher's predicate cannot miss it. notify_all cuts the 250
// ms wait short, and join finishes before the members the thread uses are destroyed.
UsersFile::~UsersFile()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

std::shared_ptr<const Credentials> UsersFile::current() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

// A missing or unreadable file gives the default Version with exists false. Deleting the file
// therefore counts as a change; the load then fails and the old users stay.
UsersFile::Version UsersFile::VersionOf(const std::string& path)
{
    struct stat s
    {
    };
    if (::stat(path.c_str(), &s) != 0)
        return {};
    auto nanoseconds = [](const timespec& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {true, s.st_dev, s.st_ino, s.st_size, nanoseconds(s.st_mtim), nanoseconds(s.st_ctim)};
}

void UsersFile::watch()
{
    std::unique_lock lock(m_mutex);
    // The predicate form returns true only once m_stopping is set, ending the loop. Each time-out
    // returns false and runs one check.
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return m_stopping; })) {
        const Version now = VersionOf(m_path);
        if (now == m_seen)
            continue;
        // Updated before loading, so a bad file is reported once and not read again until its stat
        // data changes again.
        m_seen = now;
        // Read without the lock: requests go on with the users they have.
        lock.unlock();
        auto loaded = Credentials::Load(m_path);
        lock.lock();
        if (auto* error = std::get_if<std::string>(&loaded)) {
            std::fprintf(stderr, "tillora-server: %s; keeping the users read before\n",
                         error->c_str());
            continue;
        }
        m_current = std::make_shared<const Credentials>(std::get<Credentials>(std::move(loaded)));
        std::fprintf(stderr, "tillora-server: read the changed users file %s\n", m_path.c_str());
    }
}

// The "$6$" prefix with a count of 0 asks for a SHA-512 setting with the default number of rounds.
std::string HashPassword(std::string_view password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        throw std::runtime_error("cannot make a password salt");
    struct crypt_data data = {};
    const std::string copy(password);
    const char* hash = crypt_r(copy.c_str(), salt, &data);
    if (!hash || hash[0] == '*')
        throw std::runtime_error("cannot hash a password");
    return hash;
}

} // namespace refserver
