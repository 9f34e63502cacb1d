#pragma once

// The servers a load harness starts (veltrana-backend, redis-server) and where they run.
//
// A server never outlives its harness: it runs in a process group of its own, which the
// harness ends when it stops it, when it exits, and when a signal ends it (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT and the crashing ones: the handler ends every group, then lets the
// signal take its course); should the harness be killed outright, the kernel sends the
// server SIGTERM (parent-death signal). The harness passes each server its loopback
// address; nothing here listens anywhere else.
//
// Cores: a harness pins a server only to the cores the user names (--server-cores);
// without them the server shares every core the harness may use.
//
// Main thread only (the parent-death signal follows the thread that started the child).

#include <optional>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace veltrana::bench {

// Reads a core list such as "2-3,6"; nullopt (and `error` says why) when it is malformed
// or names a core this process may not use.
std::optional<cpu_set_t> parseCoreList(const std::string &text, std::string *error);
// "2-3,6".
std::string coreListText(const cpu_set_t &cores);
// Pins the calling thread (and the threads it starts later) to the cores; false on failure.
bool pinThisThread(const cpu_set_t &cores);

// Ends the servers' process groups when the harness exits or a signal ends it; idempotent.
void endServersWithThisProcess();

// What the child does before it runs the server: a process group of its own, SIGTERM when
// the harness dies, the cores when given. For QProcess::setChildProcessModifier too.
void prepareServerChild(pid_t harness, const std::optional<cpu_set_t> &cores);
// Counts the child's group among those ended with the harness (once it started), and
// forgets it (once it ended).
void registerServerGroup(pid_t child);
void forgetServerGroup(pid_t child);

// A server as a child process, its output (stdout and stderr) on a pipe.
class ServerProcess
{
public:
    ServerProcess() = default;
    // Starts argv[0] (looked up on the PATH) with the arguments; running() tells whether
    // it started.
    ServerProcess(const std::vector<std::string> &argv, const std::optional<cpu_set_t> &cores);
    ~ServerProcess();
    ServerProcess(ServerProcess &&other) noexcept;
    ServerProcess &operator=(ServerProcess &&other) noexcept;

    bool running() const { return _pid > 0; }
    pid_t pid() const { return _pid; }
    // Reads the output until `marker` shows, the server ends or `timeoutMs` passed; what
    // came so far. From then on what the server writes goes to this process's stderr.
    std::string readUntil(const std::string &marker, int timeoutMs);
    // Ends the server's group (SIGTERM, SIGKILL after 10 s) and waits for it.
    void stop();

private:
    pid_t _pid = -1;
    int _out = -1;
    std::thread _forward;
};

} // namespace veltrana::bench
