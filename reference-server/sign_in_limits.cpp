#include "sign_in_limits.h"

#include "user_accounts.h"
#include "write_guards.h"

#include <algorithm>
#include <chrono>

namespace refserver {

std::vector<SignInCounter> SignInCounters(const SignInLimits& limits, std::string_view user,
                                          std::string_view address)
{
    // Any other text (up to the size of an Authorization header) would make
    // keys of any length and could hold the "@".
    const std::string name =
        IsValidUserName(user) ? std::string(user) : "#" + Sha256Hex(user);
    const std::string where(address.find('@') == std::string_view::npos ? address : "?");
    std::vector<SignInCounter> counters = {
        {name + "@" + where, limits.perNameAndAddress, SignInCounter::Kind::NameAndAddress},
        {"@" + where, limits.perAddress, SignInCounter::Kind::Address},
        {name + "@", limits.perName, SignInCounter::Kind::Name},
    };
    std::sort(counters.begin(), counters.end(),
              [](const SignInCounter& a, const SignInCounter& b) { return a.key < b.key; });
    return counters;
}

std::int64_t MillisecondsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace refserver
