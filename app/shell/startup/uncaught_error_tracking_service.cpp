/*
 * Collects errors from detached tasks, from Qt's messages and from direct callers into one list
 * and logs them. The task sink and the Qt message handler both end in addError() on the single
 * instance, and work only after catchUncaughtTaskErrors() and installFrameworkErrorHook() have put
 * them in place.
 */
#include "app/shell/startup/uncaught_error_tracking_service.h"

#include "app/core/logging/shared_logger.h"

#include "lib/async/spawn.h"

#include <QtGlobal>

#include <stdexcept>

namespace veltrana {

namespace {

QtMessageHandler previousMessageHandler = nullptr;

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        UncaughtErrorTrackingService::instance().addError(
            std::make_exception_ptr(std::runtime_error(message.toStdString())), std::nullopt,
            UncaughtErrorTrackingService::kFrameworkError);
    }
    // Passed on after recording, because Qt may end the program once a fatal message has been
    // handled.
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
}

} // namespace

UncaughtErrorTrackingService &UncaughtErrorTrackingService::instance()
{
    static UncaughtErrorTrackingService service;
    return service;
}

void UncaughtErrorTrackingService::addError(std::exception_ptr error, std::optional<std::string> stackTrace,
                                            const std::string &context) noexcept
{
    try {
        ErrorInfo info{error, std::move(stackTrace), context, async::describeException(error)};
        std::string printed = "[" + context + "] " + info.text;
        if (info.stackTrace)
            printed += "\n" + *info.stackTrace;
        // Moves info away, so the printed line has to be composed before this.
        _errors.push_back(std::move(info));
        sharedLogger()->error("{}", printed);
    } catch (...) {
        // Out of memory while recording: nothing sensible is left to do.
    }
}

void UncaughtErrorTrackingService::catchUncaughtTaskErrors()
{
    async::setErrorSink([](std::exception_ptr error, const std::string &label) {
        auto &tracker = instance();
        // The two generic labels tell nothing about the task, so only other labels are added as a
        // second line, such as "in AppWrapper.start".
        if (label != async::kUncaughtContext && label != kUncaughtZoneError) {
            tracker.addError(error, "in " + label, kUncaughtZoneError);
            return;
        }
        tracker.addError(error, std::nullopt, kUncaughtZoneError);
    });
}

void UncaughtErrorTrackingService::installFrameworkErrorHook()
{
    // A second installation would return our own handler as the previous one, and it would then
    // call itself without end.
    if (_frameworkHookInstalled)
        return;
    _frameworkHookInstalled = true;
    previousMessageHandler = qInstallMessageHandler(frameworkMessageHandler);
}

} // namespace veltrana
