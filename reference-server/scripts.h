#pragma once

#include "credentials.h"
#include "sign_in_limits.h"
#include "front_secret.h"
#include "gated_server.h"
#include "store.h"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace refserver {

// A request's whole head must arrive within this time of its connection,
// and its whole body within BodyTime of a worker asking for it.
inline constexpr std::chrono::seconds HeadTime{5};
inline constexpr std::chrono::seconds BodyTime{10};

struct ServerConfig
{
    // When set, every script needs Basic authentication by one of these users.
    std::shared_ptr<const Credentials> credentials;
    // The same from a users file that is read again when it changes; wins
    // over `credentials`.
    std::shared_ptr<const UsersFile> usersFile;
    // The secret of the nginx front: only a request that carries it may say
    // which client it comes from and how. Unset, every request is its peer's.
    std::shared_ptr<const FrontSecret> frontSecret;
    // Failed sign-ins answered per minute; beyond them 429. Counted in the
    // database, for every server process on it.
    SignInLimits signInLimits;
    // The deadlines of a request's head and body (tests stretch them).
    std::chrono::milliseconds headTime = HeadTime;
    std::chrono::milliseconds bodyTime = BodyTime;
    // Answer in ISO-8859-1 without a charset parameter, as older servers do.
    bool latin1 = false;
    bool logRequests = true;
    // Honour the RowDigest and RequestId of a write; off, they are ignored
    // like any unknown field, as the vendor's own scripts do.
    bool writeGuards = true;
    // Called with the method and target of every request, before it is
    // answered (tests watch it).
    std::function<void(const std::string& method, const std::string& target)> observer;
    // How long a send may wait for the reader to take bytes; a reader that
    // stops for longer is dropped, and its worker and database connection
    // are freed.
    std::chrono::milliseconds sendTimeout = std::chrono::seconds(5);
    // The date (year-month-day) and time (hours:minutes:seconds) a saved
    // call is stamped with; the local clock when unset. Tests that compare
    // two servers give both the same.
    std::function<std::pair<std::string, std::string>()> callStamp;
};

// The largest form body a script accepts, counted as it arrives.
inline constexpr std::size_t MaxBodyBytes = 1 << 20;

// Threads that run the scripts.
inline constexpr std::size_t WorkerThreads = 16;


// Registers the nine server scripts on `server`, with the checks every
// request passes before a script reads its body.
void InstallScripts(httplib::Server& server, Store& store, const ServerConfig& config);

// The scripts served on a loopback address; for tests and the executable
// alike. Other machines reach it through the nginx front, which does the
// work of a server facing the network (TLS, time-outs, rate limits).
class ReferenceServer
{
public:
    ReferenceServer(Store& store, ServerConfig config);
    ~ReferenceServer();

    // Binds host:port (port 0: any free port). False when it cannot listen.
    bool bind(const std::string& host, int port);
    int port() const;
    void start(); // serves on a background thread
    void run();   // serves on the calling thread until stop()
    void stop();

private:
    ServerConfig m_config;
    std::unique_ptr<GatedServer> m_server;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace refserver
