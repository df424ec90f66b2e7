#pragma once

// Failed sign-ins are counted in the database, so that every server process
// on it shares the counts: a guesser gains nothing by reaching another
// process. Each counter covers a window that starts at its first failure;
// a full counter refuses further attempts, without their password being
// looked at, until its window has passed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace refserver {

struct SignInLimits
{
    int perNameAndAddress = 10; // one user name from one address
    int perAddress = 30;        // any user names from one address
    int perName = 100;          // one user name from all addresses
    std::int64_t windowMilliseconds = 60'000;
};

// One count an attempt is taken from. The keys are "NAME@ADDRESS",
// "@ADDRESS" and "NAME@"; neither part can hold an "@".
struct SignInCounter
{
    std::string key;
    int limit = 0;
    // Which limit it is, for the refusal's text.
    enum class Kind
    {
        NameAndAddress,
        Address,
        Name
    } kind = Kind::NameAndAddress;
};

// The counters of an attempt to sign in as `user` from `address`, sorted by
// key (the order both engines lock them in). A name that cannot be a user
// name (user_accounts.h) is counted by its digest.
std::vector<SignInCounter> SignInCounters(const SignInLimits& limits, std::string_view user,
                                          std::string_view address);

// What the database says about an attempt: zero when it may go on,
// otherwise the milliseconds until the full counter's window ends.
struct SignInWait
{
    std::int64_t milliseconds = 0;
    SignInCounter::Kind kind = SignInCounter::Kind::NameAndAddress;

    explicit operator bool() const { return milliseconds > 0; }
};

// The server's clock in milliseconds since 1970: all processes on one
// database compare their times with it.
std::int64_t MillisecondsNow();

} // namespace refserver
