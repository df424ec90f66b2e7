#pragma once

// --add-user and --remove-user: the operators of the users file, managed
// without openssl. A running server takes the changed file by itself
// (UsersFile in credentials.h).

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace refserver {

// A change to the users file that cannot be made; the text says why.
class AccountError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t MaxUserNameLength = 64;
// What crypt(3) takes (CRYPT_MAX_PASSPHRASE_SIZE less the final NUL).
inline constexpr std::size_t MaxPasswordBytes = 511;

// Letters, digits, ".", "_" and "-", one to 64 of them.
bool IsValidUserName(std::string_view name);

// Why `password` cannot be used (empty, too long, holding NUL or another
// control character); empty when it can.
std::string PasswordProblem(std::string_view password);

// The users file's text with `name`'s line set to name:hash (appended when
// there is none); every other line, comments included, kept as it was.
std::string WithUser(std::string_view text, std::string_view name, std::string_view hash);
// The text without `name`'s line; nullopt when it has none.
std::optional<std::string> WithoutUser(std::string_view text, std::string_view name);

// Writes the users file anew: a temporary file in the same folder, mode
// 0600 and the replaced file's owner, synced and renamed over `path`.
void WriteUsersFile(const std::string& path, std::string_view text);

// The new password from `in`: one line; on a terminal asked twice without
// echo (prompts on `prompts`), refusing two that differ.
std::string ReadNewPassword(std::FILE* in, std::FILE* prompts, std::string_view name);

// Adds or replaces `name` in the users file `path` with a SHA-512 crypt
// hash of `password`; true when the name was new.
bool AddUser(const std::string& path, std::string_view name, std::string_view password);
// Removes `name` from the users file `path`.
void RemoveUser(const std::string& path, std::string_view name);

} // namespace refserver
