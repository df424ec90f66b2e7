#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <sys/types.h>

namespace refserver {

// The user and password of an "Authorization: Basic …" value; nullopt when
// it is not one. A password holding a NUL byte is none: crypt(3) would read
// only the part before it.
struct BasicCredentials
{
    std::string user, password;
};
std::optional<BasicCredentials> ReadBasic(std::string_view authorization);

// The staff who may use the scripts: a users file of "user:hash" lines, the
// hashes in crypt(3) form as --add-user (or `openssl passwd -6`) makes them.
// Only hashes are ever held; the passwords never reach a command line or the
// environment.
class Credentials
{
public:
    // The users of a file's text, or the message naming the bad line.
    static std::variant<Credentials, std::string> Parse(std::string_view text);
    static std::variant<Credentials, std::string> Load(const std::string& path);

    // The user an "Authorization: Basic …" value signs in, when its user and
    // password are right.
    std::optional<std::string> verify(std::string_view authorization) const;
    // The same for a value verified before, without hashing: nullopt when
    // it was not.
    std::optional<std::string> remembered(std::string_view authorization) const;

private:
    // Authorization values already verified, so that a signed-in client does
    // not pay a password hash on every request; keyed by their SHA-256.
    struct Verified
    {
        std::mutex mutex;
        std::map<std::string, std::string> users; // digest → user
    };

    std::map<std::string, std::string, std::less<>> m_hashes; // user → crypt hash
    std::unique_ptr<Verified> m_verified = std::make_unique<Verified>();
};

// The users file of a running server, read again when it changes (looked at
// every quarter second: its inode, size and times), so that an operator
// added or removed takes effect without a restart. A changed file that
// cannot be used keeps the users read before and is reported on standard
// error once.
class UsersFile
{
public:
    // Reads the file; the message naming the problem when it cannot be used.
    static std::variant<std::unique_ptr<UsersFile>, std::string> Open(std::string path);
    ~UsersFile();
    UsersFile(const UsersFile&) = delete;
    UsersFile& operator=(const UsersFile&) = delete;

    std::shared_ptr<const Credentials> current() const;

private:
    struct Version
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0, changed = 0; // nanoseconds

        bool operator==(const Version&) const = default;
    };
    static Version VersionOf(const std::string& path);

    explicit UsersFile(std::string path) : m_path(std::move(path)) {}
    void watch();

    std::string m_path;
    Version m_seen;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Credentials> m_current;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_watcher;
};

// A crypt(3) SHA-512 hash of `password` with a fresh salt (for tests and tools).
std::string HashPassword(std::string_view password);

} // namespace refserver
