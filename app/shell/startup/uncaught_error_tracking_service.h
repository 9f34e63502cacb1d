#pragma once

// The process-wide record of errors nobody else handled.
//
// Three places hand errors to it, each under a fixed context: the error sink of detached
// tasks (lib/async spawn(), "Uncaught Zone Error"), the start-up of the services
// ("DependencyManager Initialization") and the hook for errors Qt reports
// ("Flutter Framework Error"). Each error is kept in a list that only grows and logged at
// error level through the shared logger (its filter and printer, like every other line the
// App prints) as "[<context>] <error>", then its stack on the lines below when one was given;
// nothing is written to a file or sent anywhere. It never throws and never stops the program.
//
// Main thread only (the list is not locked).

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace veltrana {

class UncaughtErrorTrackingService
{
public:
    static constexpr const char *kUncaughtZoneError = "Uncaught Zone Error";
    static constexpr const char *kDependencyManagerInitialization = "DependencyManager Initialization";
    static constexpr const char *kFrameworkError = "Flutter Framework Error";

    struct ErrorInfo
    {
        std::exception_ptr error;
        std::optional<std::string> stackTrace;
        std::string context;
        std::string text; // the error's text form
    };

    // Created on first use; lives until the process ends.
    static UncaughtErrorTrackingService &instance();

    UncaughtErrorTrackingService(const UncaughtErrorTrackingService &) = delete;
    UncaughtErrorTrackingService &operator=(const UncaughtErrorTrackingService &) = delete;

    // Records and logs one error. Never throws.
    void addError(std::exception_ptr error, std::optional<std::string> stackTrace, const std::string &context) noexcept;

    const std::vector<ErrorInfo> &errors() const { return _errors; }

    // Routes the errors of detached tasks (lib/async spawn()) here, under
    // "Uncaught Zone Error"; a task started under a label of its own names it on a
    // second line.
    void catchUncaughtTaskErrors();

    // Routes what Qt reports as critical or fatal here, under "Flutter Framework Error"
    // (the earlier message handler still prints it). Installed once per process; later
    // calls do nothing.
    void installFrameworkErrorHook();

private:
    UncaughtErrorTrackingService() = default;

    std::vector<ErrorInfo> _errors;
    bool _frameworkHookInstalled = false;
};

} // namespace veltrana
