#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace refserver {

// The secret by which a server knows its nginx front: the front sends it in
// the header FrontSecret::Header, and only a request that carries it may name
// its client (X-Real-IP) and scheme (X-Forwarded-Proto). Anyone else on this
// machine reaches the loopback port too, and is the peer it connects from.
//
// The file is the nginx line that sends it, so that the front and the
// servers read one and the same file:
//     proxy_set_header X-Tillora-Front "TOKEN";
// with blank and "#" lines around it. TOKEN is 32 to 128 letters, digits,
// "-" or "_". The file must be readable by its owner only.
class FrontSecret
{
public:
    static constexpr std::string_view Header = "X-Tillora-Front";

    explicit FrontSecret(std::string token);

    // The secret of a file, or the message naming what is wrong with it;
    // neither ever holds the secret.
    static std::variant<FrontSecret, std::string> Load(const std::string& path);
    // The same for a file's text.
    static std::variant<FrontSecret, std::string> Parse(std::string_view text);

    // True when `value` is the secret; takes the same time for every value
    // of a given length and for every wrong value.
    bool matches(std::string_view value) const;

private:
    std::string m_digest; // SHA-256 of the token
};

} // namespace refserver
