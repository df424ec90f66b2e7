#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// One tillora-server process on a free loopback port, its log in a file.
// `program` is the server to run; `extra` goes after its --db.
class ServerProcess
{
public:
    ServerProcess(const std::string& database, const std::string& log,
                  const std::vector<std::string>& extra = {},
                  const std::string& program = TILLORA_SERVER_PATH);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
    int m_port = 0;
};
