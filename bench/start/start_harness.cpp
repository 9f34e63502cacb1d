// The desktop program's start beside an empty Qt window.
//
// Starts veltrana-backend on loopback over a workspace of 200 conversations and 20 projects
// (bench/support/desktop_seed.h), then launches, in turns, the empty window and the program
// (each run in a fresh home folder, pointed at that backend). Each ends itself at a first
// paint (VELTRANA_START_PROBE, host/start_probe.h): the empty window at its own; the program,
// signed out, once at its window's (the start-up screen) and once at the sign-in screen's;
// and, with the user's session in the home folder's session file (restored, not typed in),
// at the signed-in frame's (MainScreen). Measures launch to exit and the peak resident
// memory of each run and prints the medians and their ratios to the empty window.
//
// Start-up waits at least 1 s beside the session restore, by design (AuthStore's start), so
// the signed-in frame cannot come before; the harness prints that figure as it is and,
// beside it, the time outside that wait (the figure less 1 s).
//
// Runs where the programs would: set QT_QPA_PLATFORM=offscreen, or run it under a display
// server (xvfb-run) for the real window system.

#include "bench/support/backend_process.h"
#include "bench/support/desktop_seed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct StartRun
{
    double milliseconds = 0;
    double cpuMilliseconds = 0; // user and system, all threads
    double peakMb = 0;
};

// The environment of a run: this process's, with the home folders and the probe replaced.
std::vector<std::string> runEnvironment(const std::string &home, const std::string &probe,
                                        const std::string &backendUrl)
{
    const std::vector<std::string> replaced = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                               "XDG_STATE_HOME=", "VELTRANA_START_PROBE=", "VELTRANA_BACKEND_URL="};
    std::vector<std::string> out;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const bool replace = std::any_of(replaced.begin(), replaced.end(),
                                         [&](const std::string &prefix) { return text.rfind(prefix, 0) == 0; });
        if (!replace)
            out.push_back(text);
    }
    out.push_back("HOME=" + home);
    out.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    out.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    out.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    out.push_back("XDG_STATE_HOME=" + home + "/.local/state");
    out.push_back("VELTRANA_START_PROBE=" + probe);
    out.push_back("VELTRANA_BACKEND_URL=" + backendUrl);
    return out;
}

// The program's session file in a home folder (its data folder, where the session token
// falls back to when no keychain answers), owner only.
bool writeSessionToken(const QString &home, const std::string &refreshToken)
{
    const QString folder = home + QStringLiteral("/.local/share/Veltrana/Veltrana");
    if (!QDir().mkpath(folder))
        return false;
    QFile file(folder + QStringLiteral("/session-token"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray line = QByteArray::fromStdString(refreshToken) + '\n';
    return file.write(line) == line.size();
}

// Launches program once and waits (at most timeoutSeconds) for it to end; nullopt when it
// could not start, failed or timed out (said on stderr). A refresh token is put in the run's
// home folder first when given.
std::optional<StartRun> launchOnce(const std::string &program, const std::string &probe,
                                   const std::string &backendUrl, int timeoutSeconds,
                                   const std::string &refreshToken = {})
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a home folder for the run\n");
        return std::nullopt;
    }
    if (!refreshToken.empty() && !writeSessionToken(home.path(), refreshToken)) {
        std::fprintf(stderr, "cannot write the session file for the run\n");
        return std::nullopt;
    }
    std::vector<std::string> environment = runEnvironment(home.path().toStdString(), probe, backendUrl);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    char *argv[] = {programCopy.data(), nullptr};

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()); error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(error));
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    const auto deadline = started + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR) {
            std::fprintf(stderr, "waiting for %s failed: %s\n", program.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            std::fprintf(stderr, "%s did not reach its first frame within %d s\n", program.c_str(), timeoutSeconds);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d before its first frame\n", program.c_str(), status);
        return std::nullopt;
    }
    StartRun run;
    run.milliseconds = std::chrono::duration<double, std::milli>(ended - started).count();
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    const auto millisecondsOf = [](const timeval &time) { return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0; };
    run.cpuMilliseconds = millisecondsOf(usage.ru_utime) + millisecondsOf(usage.ru_stime);
    return run;
}

double medianOf(std::vector<double> values)
{
    return veltrana::bench::percentile(std::move(values), 0.5);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 15;
    int timeoutSeconds = 30;
    std::string program = VELTRANA_DESKTOP_EXECUTABLE;
    std::string reference = VELTRANA_EMPTY_WINDOW_EXECUTABLE;
    veltrana::bench::HarnessCommandLine commandLine(
        "bench_desktop_start",
        "usage: bench_desktop_start [--runs N] [--timeout SECONDS] [--program PATH] [--reference PATH]\n"
        "  Times the desktop program from launch to its first painted frame, to its painted sign-in\n"
        "  screen and, signed in from a saved session, to its painted signed-in frame (a workspace of\n"
        "  200 conversations and 20 projects), and its peak memory, beside an empty Qt window; N runs of\n"
        "  each (default 15) after one warm-up run each.\n"
        "  Set QT_QPA_PLATFORM=offscreen or run under a display server.\n");
    commandLine.option("--runs", [&](const std::string &value) {
        runs = std::stoi(value);
        if (runs < 1)
            throw std::invalid_argument("at least one run");
    });
    commandLine.option("--timeout", [&](const std::string &value) { timeoutSeconds = std::stoi(value); });
    commandLine.option("--program", [&](const std::string &value) { program = value; });
    commandLine.option("--reference", [&](const std::string &value) { reference = value; });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;

    QTemporaryDir data;
    const veltrana::bench::DesktopSeed seed =
        veltrana::bench::seedDesktopWorkspace(data.path().toStdString(), {.conversations = 200, .projects = 20});
    veltrana::bench::BackendProcess backend(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data.path());
    if (backend.port() == 0) {
        std::fprintf(stderr, "veltrana-backend did not start\n");
        return 1;
    }
    const std::string backendUrl = backend.url().toStdString();
    const std::string signInScreen = "veltrana::VeltranaSignInScreen";
    const std::string signedInFrame = "veltrana::MainScreen";

    // Per run: the empty window, the program's first frame (its start-up screen), the program's
    // painted sign-in screen (start-up waits at least one second before it shows), the
    // program's painted signed-in frame from a saved session.
    std::vector<double> referenceMs, referenceCpu, referenceMb, firstMs, firstCpu, firstMb, signInMs, signInCpu, signInMb,
        signedInMs, signedInCpu, signedInMb;
    for (int i = -1; i < runs; ++i) { // run -1 warms the caches and is not counted
        const auto empty = launchOnce(reference, "1", backendUrl, timeoutSeconds);
        const auto first = launchOnce(program, "1", backendUrl, timeoutSeconds);
        const auto signIn = launchOnce(program, signInScreen, backendUrl, timeoutSeconds);
        const auto signedIn = launchOnce(program, signedInFrame, backendUrl, timeoutSeconds, seed.refreshToken);
        if (!empty || !first || !signIn || !signedIn)
            return 1;
        if (i < 0)
            continue;
        referenceMs.push_back(empty->milliseconds);
        referenceCpu.push_back(empty->cpuMilliseconds);
        referenceMb.push_back(empty->peakMb);
        firstMs.push_back(first->milliseconds);
        firstCpu.push_back(first->cpuMilliseconds);
        firstMb.push_back(first->peakMb);
        signInMs.push_back(signIn->milliseconds);
        signInCpu.push_back(signIn->cpuMilliseconds);
        signInMb.push_back(signIn->peakMb);
        signedInMs.push_back(signedIn->milliseconds);
        signedInCpu.push_back(signedIn->cpuMilliseconds);
        signedInMb.push_back(signedIn->peakMb);
    }
    const double referenceTime = medianOf(referenceMs), referenceCpuTime = medianOf(referenceCpu),
                 referenceMemory = medianOf(referenceMb);
    // Wall time depends on what else the machine runs; the CPU time much less so.
    const auto report = [&](const char *what, const std::vector<double> &ms, const std::vector<double> &cpu,
                            const std::vector<double> &mb) {
        const double time = medianOf(ms), cpuTime = medianOf(cpu), memory = medianOf(mb);
        std::printf("%-22s %7.1f ms (%.2fx), CPU %7.1f ms (%.2fx), %6.1f MiB peak (%.2fx)\n", what, time,
                    time / referenceTime, cpuTime, cpuTime / referenceCpuTime, memory, memory / referenceMemory);
    };
    std::printf("runs: %d each (medians)\n", runs);
    std::printf("%-22s %7.1f ms,         CPU %7.1f ms,         %6.1f MiB peak\n", "empty window:", referenceTime,
                referenceCpuTime, referenceMemory);
    report("program, first frame:", firstMs, firstCpu, firstMb);
    report("program, sign-in:", signInMs, signInCpu, signInMb);
    report("program, signed in:", signedInMs, signedInCpu, signedInMb);
    // The start-up's fixed wait of 1 s runs beside the session restore (see the top).
    const double signedInTime = medianOf(signedInMs);
    std::printf("%-22s %7.1f ms outside the start-up's 1 s wait (goal 500 ms)\n", "signed in, less wait:",
                signedInTime - 1000.0);
    return 0;
}
