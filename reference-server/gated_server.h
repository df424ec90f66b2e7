#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace refserver {

// The library's server with whole-request deadlines instead of its per-read
// time-outs, under which a peer that sends a byte every few seconds holds a
// worker for as long as it likes.
//
// A new connection waits in one gate thread until its whole head has
// arrived, so a slow head never takes a worker; one that takes longer than
// `head` is closed. Then a worker serves it, and its body must arrive
// within `body` of the worker asking for it. Bytes that have already
// arrived are always taken, however late.
class GatedServer : public httplib::Server
{
public:
    struct Limits
    {
        std::chrono::milliseconds head{5000};
        std::chrono::milliseconds body{10000};
        std::size_t workers = 16;
        // A head larger than this goes to a worker as it is, for the
        // library to refuse.
        std::size_t headBytes = 64 * 1024;
        // Connections waiting for their head at most; beyond, the oldest
        // is closed. The front's heads come at once, so a flood of silent
        // connections costs no more than this many descriptors and
        // headBytes each.
        std::size_t waiting = 512;
    };

    explicit GatedServer(Limits limits);
    ~GatedServer() override;
    GatedServer(const GatedServer&) = delete;
    GatedServer& operator=(const GatedServer&) = delete;

    // Call once bound. The library listens with a backlog of 5: a burst of
    // connections beyond it waits for the peers to try again, a second and
    // more; this gives the socket the system's largest backlog instead.
    void widenBacklog();

private:
    using Clock = std::chrono::steady_clock;

    // A connection whose head is still arriving.
    struct Arriving
    {
        int fd = -1;
        Clock::time_point deadline;
        std::string bytes;
        bool headComplete = false;
    };

    // Called by the library's accept loop, on its own thread.
    bool process_and_close_socket(socket_t sock) override;

    void gate();
    // Reads what has arrived; false when the connection is done waiting.
    bool take(Arriving& connection);
    void serve(Arriving connection);

    Limits m_limits;
    std::unique_ptr<httplib::ThreadPool> m_workers;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::vector<Arriving> m_arrived; // handed in, not yet seen by the gate
    bool m_stopping = false;
    std::thread m_gate;
};

} // namespace refserver
