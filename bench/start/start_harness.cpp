// The desktop program's start beside an empty Qt window.
//
// Starts veltrana-backend on loopback over a workspace of 200 conversations and 20 projects
// (bench/support/desktop_seed.h), then launches, in turns, the empty window and the program
// (each run in a fresh home folder, pointed at that backend). Each ends itself at a first
// paint (VELTRANA_START_PROBE, host/start_probe.h): the empty window at its own; the program,
// signed out, once at its window's (the start-up screen) and once at the sign-in screen's;
// and, restarted by a user who used it before (the session in the home folder's session
// file, restored, not typed in, and what the program kept of the last run: a copy of the
// home folder one run signed in from the session file left), at the signed-in frame's
// (MainScreen). Measures launch to exit and the peak resident
// memory of each run and prints the medians and their ratios to the empty window.
//
// Start-up waits at least 1 s beside the session restore, by design (AuthStore's start), so
// the signed-in frame cannot come before; the harness prints that figure as it is and,
// beside it, the time outside that wait (the figure less 1 s).
//
// The signed-in runs also mark their stages (VELTRANA_START_STAGES, lib/support/
// start_marks.h, written to a file in the run's home folder): the harness prints the median
// time of each after the launch and the time from the stage before.
//
// Runs where the programs would: set QT_QPA_PLATFORM=offscreen, or run it under a display
// server (xvfb-run) for the real window system.

#include "bench/support/backend_process.h"
#include "bench/support/desktop_seed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <vector>

extern char **environ;

namespace {

struct StartRun
{
    double milliseconds = 0;
    double cpuMilliseconds = 0; // user and system, all threads
    double peakMb = 0;
    std::vector<std::pair<std::string, double>> stages; // each marked stage, ms after the launch
};

double monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The "start-stage <microseconds> <stage>" lines of a run's stderr, as ms after the launch;
// the first of each name.
std::vector<std::pair<std::string, double>> readStages(const QString &path, double launchedUs)
{
    std::vector<std::pair<std::string, double>> stages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return stages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 3 || parts[0] != "start-stage")
            continue;
        const std::string name = parts[2].toStdString();
        if (std::none_of(stages.begin(), stages.end(), [&](const auto &stage) { return stage.first == name; }))
            stages.emplace_back(name, (parts[1].toDouble() - launchedUs) / 1000.0);
    }
    return stages;
}

// The environment of a run: this process's, with the home folders and the probe replaced.
std::vector<std::string> runEnvironment(const std::string &home, const std::string &probe,
                                        const std::string &backendUrl, bool markStages)
{
    const std::vector<std::string> replaced = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                               "XDG_STATE_HOME=", "VELTRANA_START_PROBE=", "VELTRANA_BACKEND_URL=",
                                               "VELTRANA_START_STAGES="};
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
    if (markStages)
        out.push_back("VELTRANA_START_STAGES=1");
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

// Copies every file and folder in from into to (which exists), keeping the files' permissions.
bool copyFolder(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        const bool copied = it.fileInfo().isDir() ? QDir().mkpath(target) : QFile::copy(path, target);
        if (!copied)
            return false;
    }
    return true;
}

// Launches program once and waits (at most timeoutSeconds) for it to end; nullopt when it
// could not start, failed or timed out (said on stderr). The run's home folder is a fresh
// one, holding a copy of homeSource's contents when given; with keepHomeIn, it is copied
// there after the run. With markStages, the run marks its stages into a file of the home
// folder (its stderr), read into the result.
std::optional<StartRun> launchOnce(const std::string &program, const std::string &probe,
                                   const std::string &backendUrl, int timeoutSeconds, const QString &homeSource = {},
                                   bool markStages = false, const QString &keepHomeIn = {})
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a home folder for the run\n");
        return std::nullopt;
    }
    if (!homeSource.isEmpty() && !copyFolder(homeSource, home.path())) {
        std::fprintf(stderr, "cannot prepare the home folder for the run\n");
        return std::nullopt;
    }
    std::vector<std::string> environment = runEnvironment(home.path().toStdString(), probe, backendUrl, markStages);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    char *argv[] = {programCopy.data(), nullptr};

    const QString stagesPath = home.path() + QStringLiteral("/start-stages.txt");
    const std::string stagesFile = stagesPath.toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (markStages)
        posix_spawn_file_actions_addopen(&actions, 2, stagesFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const double launchedUs = monotonicMicroseconds();
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), std::strerror(spawnError));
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
    if (markStages)
        run.stages = readStages(stagesPath, launchedUs);
    if (!keepHomeIn.isEmpty() && !copyFolder(home.path(), keepHomeIn)) {
        std::fprintf(stderr, "cannot keep the home folder of the run\n");
        return std::nullopt;
    }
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
    veltrana::bench::BenchBackend backend(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data.path());
    if (backend.port == 0) {
        std::fprintf(stderr, "veltrana-backend did not start\n");
        return 1;
    }
    const std::string backendUrl = backend.url().toStdString();
    const std::string signInScreen = "veltrana::VeltranaSignInScreen";
    const std::string signedInFrame = "veltrana::MainScreen";

    // The home of a user who has used the program before: the session in the session file,
    // and what the program keeps of it (its preferences, its local database), written by one
    // run that signed in from that file alone.
    QTemporaryDir sessionFileOnly, signedInHome;
    if (!writeSessionToken(sessionFileOnly.path(), seed.refreshToken)) {
        std::fprintf(stderr, "cannot write the session file\n");
        return 1;
    }
    if (!launchOnce(program, signedInFrame, backendUrl, timeoutSeconds, sessionFileOnly.path(), false,
                    signedInHome.path())) {
        std::fprintf(stderr, "bench_desktop_start: the run signing in from the session file did not reach the "
                             "signed-in frame\n");
        return 1;
    }

    // Per run: the empty window, the program's first frame (its start-up screen), the program's
    // painted sign-in screen (start-up waits at least one second before it shows), the
    // program's painted signed-in frame from a saved session.
    std::vector<double> referenceMs, referenceCpu, referenceMb, firstMs, firstCpu, firstMb, signInMs, signInCpu, signInMb,
        signedInMs, signedInCpu, signedInMb;
    std::vector<std::string> stageOrder;                  // as the first run marked them
    std::map<std::string, std::vector<double>> stageTimes; // ms after the launch, by stage
    for (int i = -1; i < runs; ++i) { // run -1 warms the caches and is not counted
        // The empty window and the program's first frame side by side, in turns first, so that
        // neither always follows the heavier signed-in run.
        std::optional<StartRun> empty, first;
        if (i % 2 == 0) {
            empty = launchOnce(reference, "1", backendUrl, timeoutSeconds);
            first = launchOnce(program, "1", backendUrl, timeoutSeconds);
        } else {
            first = launchOnce(program, "1", backendUrl, timeoutSeconds);
            empty = launchOnce(reference, "1", backendUrl, timeoutSeconds);
        }
        const auto signIn = launchOnce(program, signInScreen, backendUrl, timeoutSeconds);
        const auto signedIn =
            launchOnce(program, signedInFrame, backendUrl, timeoutSeconds, signedInHome.path(), /*markStages=*/true);
        if (!empty || !first || !signIn || !signedIn) {
            std::fprintf(stderr, "bench_desktop_start: a run did not reach its first frame (see above)\n");
            return 1;
        }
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
        for (const auto &[name, ms] : signedIn->stages) {
            if (!stageTimes.contains(name))
                stageOrder.push_back(name);
            stageTimes[name].push_back(ms);
        }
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
    // Each first frame beside the empty window launched next to it: what the machine was doing
    // meanwhile weighs on both.
    std::vector<double> pairedRatios;
    for (std::size_t i = 0; i < firstMs.size(); ++i)
        pairedRatios.push_back(firstMs[i] / referenceMs[i]);
    std::printf("%-22s %.2fx the empty window launched beside it (median of the runs' ratios)\n",
                "first frame, paired:", medianOf(pairedRatios));
    report("program, sign-in:", signInMs, signInCpu, signInMb);
    report("program, signed in:", signedInMs, signedInCpu, signedInMb);
    // The start-up's fixed wait of 1 s runs beside the session restore (see the top).
    const double signedInTime = medianOf(signedInMs);
    std::printf("%-22s %7.1f ms outside the start-up's 1 s wait (goal 500 ms)\n", "signed in, less wait:",
                signedInTime - 1000.0);
    if (stageOrder.empty()) {
        std::fprintf(stderr, "bench_desktop_start: the signed-in runs marked no stages (VELTRANA_START_STAGES)\n");
        return 1;
    }
    {
        std::printf("signed in, by stage (medians, ms after the launch, and since the stage before):\n");
        double before = 0;
        for (const std::string &name : stageOrder) {
            const double at = medianOf(stageTimes[name]);
            std::printf("  %8.1f  %+8.1f  %s\n", at, at - before, name.c_str());
            before = at;
        }
    }
    return 0;
}
