/*
 * Runs a server program as a child process on a loopback port of the system's choosing, and learns
 * that port from the child's log. The constructor spawns the child with stderr sent to the log
 * file, then polls the log every 20 ms until the serving line appears or the child exits. The
 * destructor stops the child with SIGTERM and waits for it.
 */
#include "server_process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ServerProcess::ServerProcess(const std::string& database, const std::string& log,
                             const std::vector<std::string>& extra, const std::string& program)
{
    std::vector<std::string> args = {program, "--listen", "127.0.0.1:0", "--db", database};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 2 goes to the log; truncating it keeps a serving line left by an earlier run
    // from being read.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args[0]);
    static const std::regex serving(R"(serving .* on http://127\.0\.0\.1:(\d+)/)");
    for (;;) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        std::smatch m;
        const std::string all = text.str();
        if (std::regex_search(all, m, serving)) {
            m_port = std::stoi(m[1]);
            return;
        }
        int status = 0;
        // WNOHANG only checks; a child that has already exited is reaped here, and its log text
        // goes into the error.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = 0;
            throw std::runtime_error("tillora-server did not start: " + all);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServerProcess::~ServerProcess()
{
    // A pid of 0 means there is no child to stop.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}
