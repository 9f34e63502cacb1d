/*
 * Runs servers as child processes whose lives are tied to this one. The constructor installs the
 * exit and signal handlers and forks; the child moves into a process group of its own before exec,
 * and the parent enters that group in a fixed table, which the handlers walk to send SIGTERM.
 * Output comes back over a pipe that readUntil() reads up to a marker and a thread drains from
 * then on. stop() ends the group, reaps the child and clears its slot before it joins that thread
 * and closes the pipe. The core-list functions turn text into CPU sets and back.
 */
#include "bench/support/server_process.h"

#include <atomic>
#include <utility>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrana::bench {

namespace {

// The process groups of the servers running now (0: a free slot). Read by the signal
// handler, so plain atomics and no allocation.
constexpr int kServerSlots = 32;
std::atomic<pid_t> g_serverGroups[kServerSlots];

// Runs both at exit and inside the signal handler. Empty slots must be skipped, since kill() on
// group 0 would signal the harness's own group.
void endEveryServerGroup()
{
    for (auto &slot : g_serverGroups)
        if (const pid_t group = slot.load(); group > 0)
            ::kill(-group, SIGTERM);
}

// The signal stays blocked while its handler runs, so the one raised here arrives as the handler
// returns, by then with the default action.
void onEndingSignal(int signal)
{
    endEveryServerGroup();
    // The handler was installed with SA_RESETHAND: the signal now takes its usual course.
    ::raise(signal);
}

} // namespace

std::optional<cpu_set_t> parseCoreList(const std::string &text, std::string *error)
{
    cpu_set_t usable;
    // Cleared first, so that a failed call leaves no core usable and each core named is refused.
    CPU_ZERO(&usable);
    ::sched_getaffinity(0, sizeof usable, &usable);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    auto fail = [&](const std::string &why) -> std::optional<cpu_set_t> {
        if (error)
            *error = "core list \"" + text + "\": " + why;
        return std::nullopt;
    };
    // A number at `at`, which moves past it; -1 when there is none.
    auto number = [&](std::size_t &at) -> long {
        long n = -1;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            n = (n < 0 ? 0 : n * 10) + (text[at] - '0');
        // Capped so that a large number such as 5000 still fits an int and fails below as "no such
        // core".
        return n > CPU_SETSIZE ? CPU_SETSIZE : n;
    };
    // For "2-3,6" the first pass reads 2 and 3 and sets both, steps over the comma, and the second
    // sets 6 and returns. Empty text, "3-" and a trailing comma all end in a missing number and
    // fail.
    std::size_t at = 0;
    for (;;) {
        const long first = number(at);
        long last = first;
        if (at < text.size() && text[at] == '-')
            last = number(++at);
        if (first < 0 || last < 0)
            return fail("expected cores such as 2-3,6");
        if (last >= CPU_SETSIZE)
            return fail("no such core");
        if (last < first)
            return fail("a range runs from a lower core to a higher one");
        for (long cpu = first; cpu <= last; ++cpu) {
            if (!CPU_ISSET(int(cpu), &usable))
                return fail("core " + std::to_string(cpu) + " is not one this process may use");
            CPU_SET(int(cpu), &cores);
        }
        if (at == text.size())
            return cores;
        if (text[at] != ',')
            return fail("expected cores such as 2-3,6");
        ++at;
    }
}

std::string coreListText(const cpu_set_t &cores)
{
    std::string out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &cores))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cores))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(cpu);
        if (last > cpu)
            out += '-' + std::to_string(last);
        // The loop's own ++cpu then steps past the run: cores 2, 3 and 6 come out as "2-3,6".
        cpu = last;
    }
    return out;
}

bool pinThisThread(const cpu_set_t &cores)
{
    return ::sched_setaffinity(0, sizeof cores, &cores) == 0;
}

void endServersWithThisProcess()
{
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    std::atexit(endEveryServerGroup);
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}

// Runs between fork and exec, so it keeps to plain system calls. The parent is compared only after
// the death signal is armed: checked earlier, a harness dying in between would go unnoticed.
void prepareServerChild(pid_t harness, const std::optional<cpu_set_t> &cores)
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != harness)
        ::_exit(1); // the harness died before the signal was armed
    if (cores)
        ::sched_setaffinity(0, sizeof *cores, &*cores);
}

void registerServerGroup(pid_t child)
{
    // The child makes its own group too; doing it here as well closes the window before
    // it runs (either call may fail once the other has done it).
    ::setpgid(child, child);
    for (auto &slot : g_serverGroups) {
        // Reset for each slot, because a failed exchange overwrites it with the group found there.
        pid_t free = 0;
        if (slot.compare_exchange_strong(free, child))
            return;
    }
}

void forgetServerGroup(pid_t child)
{
    // A slot left behind would have the handlers signal whatever group later gets the same number.
    for (auto &slot : g_serverGroups) {
        pid_t mine = child;
        slot.compare_exchange_strong(mine, 0);
    }
}

ServerProcess::ServerProcess(const std::vector<std::string> &argv, const std::optional<cpu_set_t> &cores)
{
    endServersWithThisProcess();
    int pipeFds[2];
    // Close-on-exec keeps both ends out of other servers started later, where a stray write end
    // would stop this pipe from ever ending. The child's copies on 1 and 2 do not carry the flag,
    // so they survive exec.
    if (argv.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    // Built before fork(), as forwarding threads may be running and the child of a threaded
    // process should not allocate.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t harness = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        prepareServerChild(harness, cores);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return;
    }
    _pid = pid;
    _out = pipeFds[0];
    registerServerGroup(pid);
}

ServerProcess::~ServerProcess()
{
    stop();
}

ServerProcess::ServerProcess(ServerProcess &&other) noexcept
{
    *this = std::move(other);
}

ServerProcess &ServerProcess::operator=(ServerProcess &&other) noexcept
{
    // Ends the server held so far before taking over the other; assigning to a thread that is
    // still joinable would terminate the program.
    if (this != &other) {
        stop();
        _pid = std::exchange(other._pid, -1);
        _out = std::exchange(other._out, -1);
        _forward = std::move(other._forward);
    }
    return *this;
}

std::string ServerProcess::readUntil(const std::string &marker, int timeoutMs)
{
    std::string output;
    if (_out < 0)
        return output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    // Searches everything read so far, so a marker split across two reads is still found.
    while (output.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wanted{_out, POLLIN, 0};
        if (::poll(&wanted, 1, int(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(_out, buffer, sizeof buffer);
        if (n <= 0)
            break; // the server ended
        output.append(buffer, std::size_t(n));
    }
    // A pipe nobody reads would stop the server once full: its later lines go to stderr.
    if (!_forward.joinable())
        _forward = std::thread([fd = _out] {
            // Captures the descriptor rather than the object, so a ServerProcess may be moved
            // while this thread runs.
            char chunk[4096];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
                [[maybe_unused]] auto written = ::write(2, chunk, std::size_t(n));
        });
    return output;
}

void ServerProcess::stop()
{
    if (_pid > 0) {
        ::kill(-_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Zero means the child still runs; once it is reaped, or the call fails, the loop ends.
        while (::waitpid(_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-_pid, SIGKILL);
                ::waitpid(_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        forgetServerGroup(_pid);
        _pid = -1;
    }
    if (_forward.joinable())
        _forward.join(); // the pipe ends with the server (or with anything it left running)
    // Closed only after the join, since the thread reads this same descriptor.
    if (_out >= 0) {
        ::close(_out);
        _out = -1;
    }
}

} // namespace veltrana::bench
