/*
 * Measures the server on SQLite against three server processes sharing one durable Postgres
 * database. Each side is seeded, then both run alternating rounds of concurrent form posts and
 * page reads from threads, with one libcurl handle per thread. The result is one line per side
 * with requests per second and p50/p99 latency, then a ratio line. Any failed request or set-up
 * error is printed to stderr, and an empty string is returned instead.
 */
#include "server_bench.h"

#include "postgres_cluster.h"
#include "server_process.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <tuple>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Each round is 8 × 300 = 2,400 requests, so 7,200 requests per side over the three rounds.
constexpr int Clients = 8;
constexpr int RequestsPerRound = 300; // per client
constexpr int Rounds = 3;

// This is libcurl's write callback. Returning the full size tells curl every byte was taken, and a
// smaller count would make curl end the transfer with an error.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// The request `i` of client `c`: the mix of a working day, writes included.
std::pair<std::string, std::string> MixedRequest(int c, int i)
{
    // The marker is unique per client and request, e.g. c=2, i=15 gives "b2-15", so no two
    // inserted last names match.
    const std::string marker = "b" + std::to_string(c) + "-" + std::to_string(i);
    const std::string customer =
        "txtFN=F&txtBN=Feed+%26+Seed&txtAD=12+Elm+St&txtCY=Dover&txtST=DE&txtZP=19901&"
        "txtP1=3025550143&txtP2=&txtEM=a%40example.com&txtHO=Web&txtDV=CD&txtPM=Starter&"
        "txtSN=42&txtPK=TLR&txtBD=01%2F15%2F2024&txtDD=02%2F29%2F2024&txtPD=&txtANI=12%2F31%2F"
        "2025&txtACT=1";
    // Out of every ten requests, three add a customer, two save a call, one modifies and four
    // read. For case 6, only i=6, 56, 106 and so on fetch the whole datapile, and the rest read
    // statecount.
    switch (i % 10) {
    case 0: case 1: case 2:
        return {"/manage/newguy.php", "ID=0&txtLN=" + marker + "&" + customer};
    case 3: case 4:
        // IDs cycle through 1 to 5, and Seed posts five new customers to each side before the
        // rounds.
        return {"/manage/savecall.php",
                "ID=" + std::to_string(1 + i % 5) + "&direction=In&Handler=Ann&textarea=" + marker};
    case 5:
        return {"/manage/modify.php",
                "ID=" + std::to_string(1 + i % 5) + "&txtLN=Seed&" + customer};
    case 6:
        return {i % 50 == 6 ? "/manage/datapile.php" : "/statecount.php", ""};
    case 7:
        return {i % 50 == 7 ? "/manage/callpile.php" : "/quickstats.php", ""};
    default:
        return {"/quickstats.php", ""};
    }
}

// Runs one round against `ports` (client c uses ports[c % size]); adds
// each request's latency to `latencies` and returns the seconds it took.
double Round(const std::vector<int>& ports, int round, std::vector<double>& latencies)
{
    // Each thread writes only its own slot, so nothing is shared until after the join.
    std::vector<std::vector<double>> perClient(Clients);
    std::vector<int> failures(Clients, 0);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c)
        threads.emplace_back([&, c] {
            CURL* curl = curl_easy_init();
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
            // An empty proxy string makes libcurl ignore any proxy set in the environment.
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            // A fresh connection per request, as the client makes them.
            curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
            for (int i = 0; i < RequestsPerRound; ++i) {
                // The index continues across rounds, e.g. round 1 with i=0 is request 300, so each
                // round gets its own markers and mix position.
                const auto [path, body] = MixedRequest(c, round * RequestsPerRound + i);
                const std::string url = "http://127.0.0.1:" +
                                        std::to_string(ports[std::size_t(c) % ports.size()]) +
                                        path;
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
                const Clock::time_point sent = Clock::now();
                long status = 0;
                if (curl_easy_perform(curl) != CURLE_OK ||
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                    status != 200)
                    ++failures[std::size_t(c)];
                perClient[std::size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
            curl_easy_cleanup(curl);
        });
    for (std::thread& t : threads)
        t.join();
    // This is the wall time of the whole round, thread start-up included.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int c = 0; c < Clients; ++c) {
        // The check runs only after every thread has joined. A single failed request makes the
        // benchmark throw, so no figures come from a partly failed round.
        if (failures[std::size_t(c)] > 0)
            throw std::runtime_error(std::to_string(failures[std::size_t(c)]) +
                                     " requests of the server benchmark failed");
        latencies.insert(latencies.end(), perClient[std::size_t(c)].begin(),
                         perClient[std::size_t(c)].end());
    }
    return seconds;
}

void Seed(int port)
{
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/manage/newguy.php";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const std::string body = MixedRequest(0, 0).second;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    for (int i = 0; i < 5; ++i)
        curl_easy_perform(curl);
    curl_easy_cleanup(curl);
}

// This is nearest rank by index floor(p × n), capped at n − 1. With 7,200 values, p50 reads index
// 3,600 and p99 reads index 7,128. The vector is taken by value, so sorting leaves the caller's
// order as it was.
double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

} // namespace

std::string ServerThroughputLines()
{
    try {
        // mkdtemp rewrites the Xs in place. If it fails, the benchmark returns no server lines at
        // all.
        char folder[] = "/tmp/tillora-bench.XXXXXX";
        if (!mkdtemp(folder))
            return {};
        const std::string dir = folder;
        // fsync on both sides: SQLite commits with synchronous=FULL.
        PostgresCluster cluster(/*durable=*/true);
        const std::string uri = cluster.createDatabase();

        ServerProcess sqlite(dir + "/bench.sqlite", dir + "/sqlite.log");
        // The first server makes the schema before the others start.
        std::vector<std::unique_ptr<ServerProcess>> postgres;
        for (int i = 0; i < 3; ++i)
            postgres.push_back(
                std::make_unique<ServerProcess>(uri, dir + "/pg" + std::to_string(i) + ".log"));
        // SQLite has one port, so all eight clients hit it. Postgres clients use c % 3, so servers
        // 0 and 1 get three clients each and server 2 gets two.
        const std::vector<int> sqlitePorts = {sqlite.port()};
        std::vector<int> postgresPorts;
        for (const auto& p : postgres)
            postgresPorts.push_back(p->port());
        Seed(sqlitePorts[0]);
        // Seeding the first Postgres server is enough, since all three use the same database.
        Seed(postgresPorts[0]);

        // Alternating rounds, so both sides meet the same machine load.
        double sqliteSeconds = 0, postgresSeconds = 0;
        std::vector<double> sqliteLatencies, postgresLatencies;
        for (int round = 0; round < Rounds; ++round) {
            sqliteSeconds += Round(sqlitePorts, round, sqliteLatencies);
            postgresSeconds += Round(postgresPorts, round, postgresLatencies);
        }
        const double requests = double(Clients * RequestsPerRound * Rounds);
        std::ostringstream out;
        char line[200];
        for (const auto& [name, seconds, latencies] :
             {std::tuple{"1sqlite", sqliteSeconds, &sqliteLatencies},
              std::tuple{"3pg", postgresSeconds, &postgresLatencies}}) {
            std::snprintf(line, sizeof line,
                          "server %s: %.0f requests/s, latency p50 %.2f ms, p99 %.2f ms\n", name,
                          requests / seconds, Percentile(*latencies, 0.50),
                          Percentile(*latencies, 0.99));
            out << line;
        }
        // This divides the SQLite seconds by the Postgres seconds, e.g. 12 s against 8 s gives
        // 1.5, meaning the three Postgres servers finished faster.
        out << "ratio server_3pg_vs_1sqlite " << sqliteSeconds / postgresSeconds << "\n";
        postgres.clear();
        std::filesystem::remove_all(dir);
        return out.str();
    } catch (const std::exception& e) {
        std::cerr << "server benchmark: " << e.what() << "\n";
        return {};
    }
}
