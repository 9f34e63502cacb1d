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
// (MainScreen). Measures each run from its launch to its end mark (the probe's, once the
// watched frame is on screen: what comes after, the process's exit, is no part of the start),
// its processor time and peak resident memory (taken at its exit) and the page faults it took
// to its end, and prints the medians and their ratios to the empty window.
//
// Start-up waits at least 1 s beside the session restore, by design (AuthStore's start), so
// the signed-in frame cannot come before; the harness prints that figure as it is and,
// beside it, the time outside that wait (the figure less 1 s).
//
// Every run marks its stages (VELTRANA_START_STAGES, lib/support/start_marks.h, written to a
// file in the run's home folder): for the empty window, the program's first frame and the
// signed-in frame the harness prints the median time of each after the launch, the time from
// the stage before, and the processor time and page faults the process had used and taken
// by then (the first frames of an earlier build too, with --before).
//
// The runs find what a desktop session gives a program: a runtime folder (XDG_RUNTIME_DIR, in
// a folder of its own) and a session bus: the environment's, or one the harness starts for
// them (without one, libdbus forks each program to look for dbus-launch before the first frame).
//
// Runs where the programs would: set QT_QPA_PLATFORM=offscreen, or run it under a display
// server (xvfb-run) for the real window system.

#include "bench/support/backend_process.h"
#include "bench/support/desktop_seed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "tools/harness/session_bus_daemon.h"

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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <vector>

extern char **environ;

namespace {

struct StartStage
{
    std::string name;
    double milliseconds = 0;    // after the launch
    double cpuMilliseconds = 0; // the process's processor time by then
    double pageFaults = 0;      // the process's page faults by then
};

struct StartRun
{
    double milliseconds = 0;    // launch to the end mark
    double cpuMilliseconds = 0; // user and system, all threads, to the exit
    double peakMb = 0;
    std::vector<StartStage> stages; // each marked stage
};

double monotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The "start-stage <microseconds> <processor microseconds> <page faults> <stage>" lines of a
// run's stderr, the time as ms after the launch; the first of each name.
std::vector<StartStage> readStages(const QString &path, double launchedUs)
{
    std::vector<StartStage> stages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return stages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 5 || parts[0] != "start-stage")
            continue;
        const std::string name = parts[4].toStdString();
        if (std::none_of(stages.begin(), stages.end(), [&](const StartStage &stage) { return stage.name == name; }))
            stages.push_back({name, (parts[1].toDouble() - launchedUs) / 1000.0, parts[2].toDouble() / 1000.0,
                              parts[3].toDouble()});
    }
    return stages;
}

// The environment of a run: this process's, with the home folders, the runtime folder, the
// session bus and the probe replaced.
std::vector<std::string> runEnvironment(const std::string &home, const std::string &runtimeFolder,
                                        const std::string &probe, const std::string &backendUrl,
                                        const std::string &sessionBus)
{
    const std::vector<std::string> replaced = {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=",
                                               "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
                                               "VELTRANA_START_PROBE=", "VELTRANA_BACKEND_URL=",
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
    out.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    out.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus);
    out.push_back("VELTRANA_START_PROBE=" + probe);
    out.push_back("VELTRANA_BACKEND_URL=" + backendUrl);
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

// Where and how the runs go.
struct RunSettings
{
    std::string backendUrl;
    std::string sessionBus; // DBUS_SESSION_BUS_ADDRESS
    int timeoutSeconds = 30;
};

// Launches program once and waits (at most timeoutSeconds) for it to end; nullopt when it
// could not start, failed, timed out or marked no end (said on stderr). The run's home folder
// is a fresh one, holding a copy of homeSource's contents when given; with keepHomeIn, it is
// copied there after the run. The run marks its stages into a file of the home folder (its
// stderr), read into the result.
std::optional<StartRun> launchOnce(const std::string &program, const std::string &probe, const RunSettings &settings,
                                   const QString &homeSource = {}, const QString &keepHomeIn = {})
{
    const int timeoutSeconds = settings.timeoutSeconds;
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a home folder for the run\n");
        return std::nullopt;
    }
    if (!homeSource.isEmpty() && !copyFolder(homeSource, home.path())) {
        std::fprintf(stderr, "cannot prepare the home folder for the run\n");
        return std::nullopt;
    }
    // The runtime folder: the user's own, as a desktop session makes it (owner only).
    QTemporaryDir runtimeFolder;
    if (!runtimeFolder.isValid() || ::chmod(QFile::encodeName(runtimeFolder.path()).constData(), 0700) != 0) {
        std::fprintf(stderr, "cannot create a runtime folder for the run\n");
        return std::nullopt;
    }
    std::vector<std::string> environment = runEnvironment(home.path().toStdString(), runtimeFolder.path().toStdString(),
                                                          probe, settings.backendUrl, settings.sessionBus);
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
    // What a run that failed wrote on its stderr, beside the harness's own sentence.
    const auto passOnOutput = [&stagesPath] {
        QFile output(stagesPath);
        if (!output.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &line : output.readAll().split('\n')) {
            if (!line.startsWith("start-stage ") && !line.isEmpty())
                std::fprintf(stderr, "  %s\n", line.constData());
        }
    };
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
            passOnOutput();
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d before its first frame\n", program.c_str(), status);
        passOnOutput();
        return std::nullopt;
    }
    StartRun run;
    run.stages = readStages(stagesPath, launchedUs);
    const auto end = std::find_if(run.stages.begin(), run.stages.end(),
                                  [](const StartStage &stage) { return stage.name == "end"; });
    if (end == run.stages.end()) {
        std::fprintf(stderr, "%s ended without marking its end (VELTRANA_START_STAGES)\n", program.c_str());
        passOnOutput();
        return std::nullopt;
    }
    run.milliseconds = end->milliseconds;
    run.peakMb = double(usage.ru_maxrss) / 1024.0;
    const auto millisecondsOf = [](const timeval &time) { return double(time.tv_sec) * 1000.0 + double(time.tv_usec) / 1000.0; };
    run.cpuMilliseconds = millisecondsOf(usage.ru_utime) + millisecondsOf(usage.ru_stime);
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

// What the runs of one kind measured.
struct RunSeries
{
    std::vector<double> milliseconds, cpuMilliseconds, peakMb;
    std::vector<std::string> stageOrder;                          // as the first run marked them
    std::map<std::string, std::vector<double>> stageMs, stageCpu, stageFaults; // by stage

    void add(const StartRun &run)
    {
        milliseconds.push_back(run.milliseconds);
        cpuMilliseconds.push_back(run.cpuMilliseconds);
        peakMb.push_back(run.peakMb);
        for (const StartStage &stage : run.stages) {
            if (!stageMs.contains(stage.name))
                stageOrder.push_back(stage.name);
            stageMs[stage.name].push_back(stage.milliseconds);
            stageCpu[stage.name].push_back(stage.cpuMilliseconds);
            stageFaults[stage.name].push_back(stage.pageFaults);
        }
    }

    // The median of each stage: after the launch and since the stage before; the processor
    // time and the page faults by then and since the stage before.
    void printStages(const char *what) const
    {
        std::printf("%s, by stage (medians: ms after the launch, since the stage before; processor ms; page "
                    "faults):\n",
                    what);
        double before = 0, cpuBefore = 0, faultsBefore = 0;
        for (const std::string &name : stageOrder) {
            const double at = medianOf(stageMs.at(name)), cpu = medianOf(stageCpu.at(name)),
                         faults = medianOf(stageFaults.at(name));
            std::printf("  %8.1f %+7.1f   %7.1f %+7.1f   %6.0f %+6.0f  %s\n", at, at - before, cpu, cpu - cpuBefore,
                        faults, faults - faultsBefore, name.c_str());
            before = at;
            cpuBefore = cpu;
            faultsBefore = faults;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 15;
    RunSettings settings;
    std::string program = VELTRANA_DESKTOP_EXECUTABLE;
    std::string reference = VELTRANA_EMPTY_WINDOW_EXECUTABLE;
    std::string before;
    veltrana::bench::HarnessCommandLine commandLine(
        "bench_desktop_start",
        "usage: bench_desktop_start [--runs N] [--timeout SECONDS] [--program PATH] [--reference PATH]\n"
        "                           [--before PATH]\n"
        "  Times the desktop program from launch to its first painted frame, to its painted sign-in\n"
        "  screen and, signed in from a saved session, to its painted signed-in frame (a workspace of\n"
        "  200 conversations and 20 projects), and its peak memory, beside an empty Qt window; N runs of\n"
        "  each (default 15) after one warm-up run each.\n"
        "  --before PATH: another build of the program (an earlier one, copied aside), whose first\n"
        "  frame is timed in the same turns, for a before and after measured side by side.\n"
        "  Set QT_QPA_PLATFORM=offscreen or run under a display server.\n");
    commandLine.option("--runs", [&](const std::string &value) {
        runs = std::stoi(value);
        if (runs < 1)
            throw std::invalid_argument("at least one run");
    });
    commandLine.option("--timeout", [&](const std::string &value) { settings.timeoutSeconds = std::stoi(value); });
    commandLine.option("--program", [&](const std::string &value) { program = value; });
    commandLine.option("--reference", [&](const std::string &value) { reference = value; });
    commandLine.option("--before", [&](const std::string &value) { before = value; });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;

    // The session bus of a desktop session: the environment's, or one of the harness's own.
    std::optional<veltrana::harness::SessionBusDaemon> ownBus;
    if (const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS"); !bus.isEmpty()) {
        settings.sessionBus = bus.toStdString();
        std::printf("session bus: the environment's\n");
    } else {
        ownBus.emplace();
        if (!ownBus->isUp()) {
            std::fprintf(stderr, "bench_desktop_start: no session bus in the environment, and dbus-daemon did not "
                                 "start one\n");
            return 1;
        }
        settings.sessionBus = ownBus->address().toStdString();
        std::printf("session bus: the harness's own (none in the environment)\n");
    }

    QTemporaryDir data;
    const veltrana::bench::DesktopSeed seed =
        veltrana::bench::seedDesktopWorkspace(data.path().toStdString(), {.conversations = 200, .projects = 20});
    veltrana::bench::BenchBackend backend(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data.path());
    if (backend.port == 0) {
        std::fprintf(stderr, "veltrana-backend did not start\n");
        return 1;
    }
    settings.backendUrl = backend.url().toStdString();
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
    if (!launchOnce(program, signedInFrame, settings, sessionFileOnly.path(), signedInHome.path())) {
        std::fprintf(stderr, "bench_desktop_start: the run signing in from the session file did not reach the "
                             "signed-in frame\n");
        return 1;
    }

    // Per run: the empty window, the program's first frame (its start-up screen), the earlier
    // build's when asked, the program's painted sign-in screen (start-up waits at least one
    // second before it shows), the program's painted signed-in frame from a saved session.
    RunSeries emptyWindow, first, earlier, signIn, signedIn;
    for (int i = -1; i < runs; ++i) { // run -1 warms the caches and is not counted
        // The empty window and the first frames side by side, in turns first, so that none
        // always follows the heavier signed-in run or always comes first.
        std::vector<std::pair<std::string, RunSeries *>> turn = {{reference, &emptyWindow}, {program, &first}};
        if (!before.empty())
            turn.emplace_back(before, &earlier);
        std::rotate(turn.begin(), turn.begin() + (i + 1) % int(turn.size()), turn.end());
        std::vector<std::pair<StartRun, RunSeries *>> measured;
        for (const auto &[path, series] : turn) {
            const auto run = launchOnce(path, "1", settings);
            if (!run) {
                std::fprintf(stderr, "bench_desktop_start: a run did not reach its first frame (see above)\n");
                return 1;
            }
            measured.emplace_back(*run, series);
        }
        const auto signInRun = launchOnce(program, signInScreen, settings);
        const auto signedInRun = launchOnce(program, signedInFrame, settings, signedInHome.path());
        if (!signInRun || !signedInRun) {
            std::fprintf(stderr, "bench_desktop_start: a run did not reach its first frame (see above)\n");
            return 1;
        }
        if (i < 0)
            continue;
        for (const auto &[run, series] : measured)
            series->add(run);
        signIn.add(*signInRun);
        signedIn.add(*signedInRun);
    }
    const double referenceTime = medianOf(emptyWindow.milliseconds),
                 referenceCpuTime = medianOf(emptyWindow.cpuMilliseconds),
                 referenceMemory = medianOf(emptyWindow.peakMb),
                 referenceFaults = medianOf(emptyWindow.stageFaults.at("end"));
    // Wall time depends on what else the machine runs; the CPU time much less so, and the page
    // faults taken to the end not at all.
    const auto report = [&](const char *what, const RunSeries &series) {
        const double time = medianOf(series.milliseconds), cpuTime = medianOf(series.cpuMilliseconds),
                     memory = medianOf(series.peakMb), faults = medianOf(series.stageFaults.at("end"));
        std::printf("%-22s %7.1f ms (%.2fx), CPU %7.1f ms (%.2fx), %6.1f MiB peak (%.2fx), %6.0f page faults "
                    "(%.2fx)\n",
                    what, time, time / referenceTime, cpuTime, cpuTime / referenceCpuTime, memory,
                    memory / referenceMemory, faults, faults / referenceFaults);
    };
    // Each first frame beside the empty window launched in the same turn: what the machine
    // was doing meanwhile weighs on both.
    const auto reportPaired = [&](const char *what, const RunSeries &series) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < series.milliseconds.size(); ++i)
            ratios.push_back(series.milliseconds[i] / emptyWindow.milliseconds[i]);
        std::printf("%-22s %.2fx the empty window launched beside it (median of the runs' ratios)\n", what,
                    medianOf(ratios));
    };
    std::printf("runs: %d each (medians; a run's time is from its launch to its end mark, its processor time and\n"
                "memory are taken at its exit)\n",
                runs);
    std::printf("%-22s %7.1f ms,         CPU %7.1f ms,         %6.1f MiB peak,         %6.0f page faults\n",
                "empty window:", referenceTime, referenceCpuTime, referenceMemory, referenceFaults);
    report("program, first frame:", first);
    reportPaired("first frame, paired:", first);
    if (!before.empty()) {
        report("before, first frame:", earlier);
        reportPaired("before, paired:", earlier);
    }
    report("program, sign-in:", signIn);
    report("program, signed in:", signedIn);
    // The start-up's fixed wait of 1 s runs beside the session restore (see the top).
    const double signedInTime = medianOf(signedIn.milliseconds);
    std::printf("%-22s %7.1f ms outside the start-up's 1 s wait (goal 500 ms)\n", "signed in, less wait:",
                signedInTime - 1000.0);
    emptyWindow.printStages("empty window");
    first.printStages("program, first frame");
    if (!before.empty())
        earlier.printStages("before, first frame");
    signedIn.printStages("signed in");
    return 0;
}
