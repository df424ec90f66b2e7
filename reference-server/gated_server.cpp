/*
 * Runs the HTTP library's server with one gate thread that gathers each connection's request head
 * before any worker is used. The accept loop hands sockets in through process_and_close_socket,
 * which makes them non-blocking, queues them in m_arrived under m_mutex and writes a byte to the
 * wake pipe. The gate moves them into its own list, polls them together with the pipe and reads
 * them with take. It passes each finished head to the worker pool, where serve runs the library's
 * request handling over a DeadlineStream that replays the taken bytes before reading the socket.
 * Shutdown sets m_stopping and wakes and joins the gate before the pool stops, since only the gate
 * enqueues work.
 */
#include "gated_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace refserver {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now to `deadline`, for poll(): 0 once it has passed.
int MillisecondsUntil(Clock::time_point deadline)
{
    // Rounds up, so a deadline 0.3 ms away gives 1 rather than 0, which would make poll return at
    // once and the caller spin.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamping to 2^30 ms keeps the value in an int; a past deadline gives 0.
    return int(std::clamp<long long>(left, 0, 1 << 30));
}

// True once `fd` is ready for `events` before `deadline`.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // After EINTR the loop recomputes the time left, so interruptions never extend the
        // deadline.
        const int ready = ::poll(&p, 1, MillisecondsUntil(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void Close(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Leaves ip and port untouched when getnameinfo fails.
void AddressOf(const sockaddr_storage& address, socklen_t size, std::string& ip, int& port)
{
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host,
                      service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One request's connection: the bytes the gate already took, then the
// socket, read until a deadline and written with a time-out per write.
class DeadlineStream : public httplib::Stream
{
public:
    DeadlineStream(int fd, std::string taken, Clock::time_point readDeadline,
                   std::chrono::microseconds writeTimeout)
        : m_fd(fd), m_taken(std::move(taken)), m_readDeadline(readDeadline),
          m_writeTimeout(writeTimeout)
    {
    }

    bool is_readable() const override
    {
        // Bytes still held from the gate count as readable without touching the socket.
        return m_offset < m_taken.size() || WaitFor(m_fd, POLLIN, m_readDeadline);
    }

    bool is_writable() const override
    {
        return WaitFor(m_fd, POLLOUT, Clock::now() + m_writeTimeout);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_offset < m_taken.size()) {
            const std::size_t n = std::min(size, m_taken.size() - m_offset);
            std::memcpy(ptr, m_taken.data() + m_offset, n);
            m_offset += n;
            return ssize_t(n);
        }
        for (;;) {
            // The socket is non-blocking, so recv returns EAGAIN instead of waiting; a return of 0
            // is the peer closing.
            const ssize_t n = ::recv(m_fd, ptr, size, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            // Every wait runs to the same read deadline, so a peer sending one byte at a time
            // cannot stretch the whole read past it.
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                !WaitFor(m_fd, POLLIN, m_readDeadline))
                return -1;
        }
    }

    // All of it or nothing: some of the library's callers take a short
    // count for the whole.
    ssize_t write(const char* ptr, size_t size) override
    {
        std::size_t sent = 0;
        while (sent < size) {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that
            // would end the process.
            const ssize_t n = ::send(m_fd, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n >= 0) {
                sent += std::size_t(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                !WaitFor(m_fd, POLLOUT, Clock::now() + m_writeTimeout))
                return -1;
        }
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            AddressOf(address, size, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            AddressOf(address, size, ip, port);
    }

    socket_t socket() const override { return m_fd; }

private:
    int m_fd;
    std::string m_taken;
    std::size_t m_offset = 0;
    Clock::time_point m_readDeadline;
    std::chrono::microseconds m_writeTimeout;
};

// The accept loop hands each connection to the gate at once, on its own
// thread: there is nothing to queue.
class AtOnce : public httplib::TaskQueue
{
public:
    // Runs each task on the calling thread, so the accept loop's call to process_and_close_socket
    // returns as soon as the socket is queued.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

GatedServer::GatedServer(Limits limits)
    : m_limits(limits), m_workers(std::make_unique<httplib::ThreadPool>(limits.workers))
{
    // Non-blocking, so the gate's drain loop stops once the pipe is empty and wake-up writes never
    // block; if the pipe is full, a byte is already pending and the gate wakes anyway.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the gate's pipe");
    new_task_queue = [] { return new AtOnce; };
    // Started last, so every member the gate uses already exists.
    m_gate = std::thread([this] { gate(); });
}

GatedServer::~GatedServer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that process_and_close_socket closes any later socket itself
        // instead of queueing it after the gate has finished.
        m_stopping = true;
    }
    const char wake = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &wake, 1);
    // Joined before the pool shuts down: the gate is the only caller of enqueue, and it closes
    // every connection still waiting.
    m_gate.join();
    // Requests in progress end by their deadlines.
    m_workers->shutdown();
    m_workers.reset();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void GatedServer::widenBacklog()
{
    // Listening again on a listening socket only changes its backlog.
    ::listen(svr_sock_, SOMAXCONN);
}

bool GatedServer::process_and_close_socket(socket_t sock)
{
    // Non-blocking, so the gate's recv in take and the stream's reads never block.
    const int flags = ::fcntl(sock, F_GETFL);
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            Close(sock);
            return false;
        }
        // The head's deadline starts at acceptance, not when the gate first sees the socket.
        m_arrived.push_back({sock, Clock::now() + m_limits.head, {}, false});
    }
    const char wake = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &wake, 1);
    return true;
}

bool GatedServer::take(Arriving& connection)
{
    char buffer[16384];
    for (;;) {
        // Room left under headBytes; with 65536 already held it is 0, and the connection goes on
        // unfinished to a worker for the library to refuse.
        const std::size_t room = m_limits.headBytes - std::min(m_limits.headBytes,
                                                               connection.bytes.size());
        if (room == 0)
            return false;
        const ssize_t n = ::recv(connection.fd, buffer, std::min(room, sizeof buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more for now: true keeps the connection waiting.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false; // closed or failed: the library answers what there is
        // The head ends with an empty line; search from where it could start.
        const std::size_t from = connection.bytes.size() < 3 ? 0 : connection.bytes.size() - 3;
        connection.bytes.append(buffer, std::size_t(n));
        if (connection.bytes.find("\r\n\r\n", from) != std::string::npos) {
            connection.headComplete = true;
            return false;
        }
    }
}

void GatedServer::gate()
{
    std::vector<Arriving> waiting;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            for (Arriving& a : m_arrived)
                waiting.push_back(std::move(a));
            m_arrived.clear();
        }
        // Oldest first, as they arrived.
        if (waiting.size() > m_limits.waiting) {
            // With a limit of 512 and 515 waiting, excess is 3 and the three oldest, at the front,
            // are closed.
            const std::size_t excess = waiting.size() - m_limits.waiting;
            for (std::size_t i = 0; i < excess; ++i)
                Close(waiting[i].fd);
            waiting.erase(waiting.begin(), waiting.begin() + std::ptrdiff_t(excess));
        }
        // Index 0 is the wake pipe, so waiting[i] pairs with polled[i + 1]; waiting must not
        // change between here and the loop below.
        polled.assign(1, pollfd{m_wake[0], POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (const Arriving& a : waiting) {
            polled.push_back({a.fd, POLLIN, 0});
            next = std::min(next, a.deadline);
        }
        // -1 waits until a wake byte arrives when no connection is waiting.
        const int timeout = next == Clock::time_point::max() ? -1 : MillisecondsUntil(next);
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
            throw std::runtime_error("the gate cannot poll its connections");
        char drained[64];
        // Emptied so that the next poll does not return at once on the same wake bytes.
        while (::read(m_wake[0], drained, sizeof drained) > 0) {
        }

        const Clock::time_point now = Clock::now();
        std::size_t kept = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Arriving& a = waiting[i];
            const bool ready = polled[i + 1].revents != 0;
            // A connection that take finishes with no bytes was closed before sending anything and
            // gets no answer.
            if (ready && !take(a)) {
                if (a.bytes.empty()) {
                    Close(a.fd);
                } else {
                    m_workers->enqueue(
                        [this, handed = std::make_shared<Arriving>(std::move(a))]() mutable {
                            serve(std::move(*handed));
                        });
                }
            } else if (now >= a.deadline) {
                // Too slow a head gets no answer: whoever sends one is not
                // the front.
                Close(a.fd);
            } else {
                // Compacts the kept connections in place, keeping their arrival order for the
                // oldest-first trimming.
                if (kept != i)
                    waiting[kept] = std::move(a);
                ++kept;
            }
        }
        waiting.resize(kept);
    }
    for (Arriving& a : waiting)
        Close(a.fd);
    std::lock_guard lock(m_mutex);
    for (Arriving& a : m_arrived)
        Close(a.fd);
    m_arrived.clear();
}

void GatedServer::serve(Arriving connection)
{
    // A head the gate saw whole leaves only the body to read: it gets its
    // own time from now. Otherwise the head's deadline still holds.
    const Clock::time_point deadline =
        connection.headComplete ? Clock::now() + m_limits.body : connection.deadline;
    // Taken from the library's own write time-out settings.
    const std::chrono::microseconds writeTimeout =
        std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
    DeadlineStream stream(connection.fd, std::move(connection.bytes), deadline, writeTimeout);
    bool closed = false;
    // Passing true closes the connection after one request, so each connection gets exactly one
    // deadline pair.
    process_request(stream, true, closed, nullptr);
    Close(connection.fd);
}

} // namespace refserver
