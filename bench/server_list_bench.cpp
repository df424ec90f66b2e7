/*
 * Benchmarks how the server sends its customer list, once for each chosen database engine.
 * ServerListLines makes a temporary folder and has a server process generate the data into that
 * engine's database. MemoryRatio then starts a fresh server process and measures its resident
 * memory while parallel loads run. TimeRatio runs the in-process streaming server beside an
 * httplib server that builds the whole answer, and times loads of each in alternating order. Every
 * request goes through Load, an HTTP/1.0 POST on a fresh connection, and the collected lines are
 * returned, or an empty string on any exception.
 */
#include "server_list_bench.h"

#include "server_process.h"

#include "list_format.h"
#include "postgres_cluster.h"
#include "scripts.h"
#include "store.h"

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Number of simultaneous loads in MemoryRatio; if each of the 8 held a whole 50 MiB answer at
// once, growth of 400 MiB over 50 MiB would give a ratio of 8.
constexpr int ParallelLoads = 8;

// Unset or empty gives the fallback; any set text is clamped to at least 1, so "0", "-3" or
// non-numeric text (atoi gives 0) all become 1.
int CountFrom(const char* variable, int fallback)
{
    const char* text = std::getenv(variable);
    return text && *text ? std::max(1, std::atoi(text)) : fallback;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*)
{
    // Returning the full count tells curl the chunk was taken; the body is dropped, and curl still
    // counts its size for CURLINFO_SIZE_DOWNLOAD_T.
    return size * count;
}

// One list load as the client makes it (HTTP/1.0, a fresh connection);
// the answer's size in bytes.
std::int64_t Load(int port, const char* path)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // An empty proxy string turns off any proxy set in the environment, so the request goes
    // straight to loopback.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty body makes the request a POST, the only method the httplib baseline in TimeRatio
    // registers.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    long status = 0;
    curl_off_t bytes = 0;
    const CURLcode result = curl_easy_perform(curl);
    // Status and size are read before cleanup frees the handle; after a transport error the status
    // stays 0, and the message shows it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK || status != 200)
        throw std::runtime_error(std::string("a list load failed: ") + curl_easy_strerror(result) +
                                 ", status " + std::to_string(status));
    return bytes;
}

// A figure of /proc/PID/status in bytes ("VmRSS", "VmHWM").
std::int64_t ProcessMemory(pid_t pid, const std::string& field)
{
    // Lines look like "VmRSS:    12345 kB"; stoll skips the blanks after the colon and stops at "
    // kB", and times 1024 gives bytes.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test; the added colon keeps a field from matching a
        // longer name that begins the same way.
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    // Reached when the file has no such field or cannot be read, as for a process that has exited.
    throw std::runtime_error("no " + field + " for process " + std::to_string(pid));
}

// Makes the peak figure (VmHWM) start again from the present one.
void ResetPeak(pid_t pid)
{
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

double MiB(std::int64_t bytes)
{
    // 1 << 20 is 1,048,576, so 3,145,728 bytes prints as 3.0 MiB.
    return double(bytes) / (1 << 20);
}

// The peak growth of the server process while eight active lists load at
// once, over the size of one list answer.
double MemoryRatio(const std::string& engine, const std::string& database, const std::string& log,
                   std::ostream& out)
{
    const char* program = std::getenv("TILLORA_BENCH_SERVER");
    ServerProcess server(database, log, {}, program && *program ? program : TILLORA_SERVER_PATH);
    // One load first, so the connections and caches of a working server are
    // there before the measure.
    const std::int64_t size = Load(server.port(), "/manage/datapile.php");
    // The baseline is taken after the warm-up load, and the peak is reset right after it, so VmHWM
    // then covers only what the parallel loads add.
    const std::int64_t before = ProcessMemory(server.pid(), "VmRSS");
    ResetPeak(server.pid());
    std::vector<std::thread> loads;
    for (int i = 0; i < ParallelLoads; ++i)
        loads.emplace_back([&] { Load(server.port(), "/manage/datapile.php"); });
    for (std::thread& t : loads)
        t.join();
    // Read only after every thread has joined, so the peak spans every load from start to end.
    const std::int64_t peak = ProcessMemory(server.pid(), "VmHWM");
    char line[200];
    std::snprintf(line, sizeof line,
                  "server list %s: %d loads of %.1f MiB at once raised the server from %.1f to "
                  "%.1f MiB\n",
                  engine.c_str(), ParallelLoads, MiB(size), MiB(before), MiB(peak));
    out << line;
    // Example: a 40 MiB answer, 100 MiB before and a 180 MiB peak give (180 - 100) / 40 = 2.0.
    return double(peak - before) / double(size);
}

// How long one active list takes as it is sent now against the answer
// built whole as before, from the same store, in turns.
double TimeRatio(const std::string& engine, const std::string& database, std::ostream& out)
{
    const int rounds = CountFrom("TILLORA_BENCH_LIST_ROUNDS", 5);
    // Both servers read this one opened store, so only the way the answer is sent differs between
    // them.
    const std::unique_ptr<refserver::Store> store = refserver::OpenStore(database);
    refserver::ServerConfig config;
    config.logRequests = false;
    refserver::ReferenceServer streamed(*store, config);
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!streamed.bind("127.0.0.1", 0))
        throw std::runtime_error("cannot bind the streaming server");
    streamed.start();

    httplib::Server whole;
    whole.Post("/manage/datapile.php", [&](const httplib::Request&, httplib::Response& res) {
        // The baseline builds the whole list text in one string before any byte is sent.
        const std::string text = refserver::CustomerListText(store->activeCustomers());
        res.set_content(text, "text/html; charset=UTF-8");
    });
    const int wholePort = whole.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks on this thread until whole.stop() is called below.
    std::thread wholeThread([&] { whole.listen_after_bind(); });

    double streamedSeconds = 0, wholeSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Each side goes first in every other round.
            const bool streaming = (round + side) % 2 == 0;
            const Clock::time_point start = Clock::now();
            Load(streaming ? streamed.port() : wholePort, "/manage/datapile.php");
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            (streaming ? streamedSeconds : wholeSeconds) += seconds;
        }
    }
    whole.stop();
    // stop() makes listen_after_bind return, so this join cannot wait forever.
    wholeThread.join();
    streamed.stop();
    char line[200];
    std::snprintf(line, sizeof line,
                  "server list %s: one list %.0f ms streamed, %.0f ms built whole (%d rounds)\n",
                  engine.c_str(), streamedSeconds * 1000 / rounds, wholeSeconds * 1000 / rounds,
                  rounds);
    out << line;
    // Both sums cover the same number of rounds, so their quotient equals the quotient of the
    // averages; below 1 means streaming was faster.
    return streamedSeconds / wholeSeconds;
}

} // namespace

std::string ServerListLines()
{
    try {
        const int customers = CountFrom("TILLORA_BENCH_LIST_CUSTOMERS", 1'000'000);
        // Calls default to the customer count, 1,000,000 when neither is set.
        const int calls = CountFrom("TILLORA_BENCH_LIST_CALLS", customers);
        char folder[] = "/tmp/tillora-list-bench.XXXXXX";
        // mkdtemp replaces the XXXXXX of the writable array in place; if it fails, the whole
        // benchmark returns empty.
        if (!mkdtemp(folder))
            return {};
        const std::string dir = folder;
        PostgresCluster cluster;

        std::ostringstream out;
        std::string ratios;
        double worstMemory = 0, worstTime = 0;
        const char* only = std::getenv("TILLORA_BENCH_LIST_ENGINES");
        const std::string engines = only && *only ? only : "sqlite,postgres";
        for (const std::string engine : {"sqlite", "postgres"}) {
            // Selection is by substring, so "sqlite,postgres" runs both engines and any text
            // containing an engine's name selects that engine.
            if (engines.find(engine) == std::string::npos)
                continue;
            const std::string database =
                engine == "sqlite" ? dir + "/list.sqlite" : cluster.createDatabase();
            {
                // Made by the server program itself, which then serves it.
                const Clock::time_point start = Clock::now();
                // The constructor returns once the server logs that it is serving, after
                // generating, so the time printed covers generation; the scope's end then stops
                // this process before the measures start.
                ServerProcess filling(
                    database, dir + "/generate-" + engine + ".log",
                    {"--generate", std::to_string(customers) + "," + std::to_string(calls)});
                out << "server list " << engine << ": " << customers << " customers and " << calls
                    << " calls generated in "
                    << std::chrono::duration<double>(Clock::now() - start).count() << " s\n";
            }
            const double memory = MemoryRatio(engine, database, dir + "/" + engine + ".log", out);
            const double time = TimeRatio(engine, database, out);
            ratios += "ratio server_list_memory_vs_size_" + engine + " " + std::to_string(memory) +
                      "\nratio server_list_time_vs_today_" + engine + " " + std::to_string(time) +
                      "\n";
            // Starting from 0 is enough because both ratios are positive.
            worstMemory = std::max(worstMemory, memory);
            worstTime = std::max(worstTime, time);
        }
        std::filesystem::remove_all(dir);
        // Each measure's own name holds the worse engine's figure.
        out << ratios << "ratio server_list_memory_vs_size " << worstMemory
            << "\nratio server_list_time_vs_today " << worstTime << "\n";
        return out.str();
    } catch (const std::exception& e) {
        // Any failure prints its reason and returns empty, which main turns into exit code 1.
        std::cerr << "server list benchmark: " << e.what() << "\n";
        return {};
    }
}
