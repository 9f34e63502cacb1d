/*
 * Starts the services and reports the outcome as a StartResult. initialize() creates the manager,
 * awaits its init() under the time limit, hands a failure to the tracker and lets
 * retryableProblemOf() decide whether it carries a sentence for the user.
 */
#include "app/shell/startup/app_initializer.h"

#include "app/shell/startup/uncaught_error_tracking_service.h"

#include "lib/async/timeout.h"
#include "lib/support/start_marks.h"

namespace veltrana {

namespace {

std::optional<QString> retryableProblemOf(std::exception_ptr error)
{
    // Rethrowing lets the catch clauses sort the error by type. The pointer must not be null,
    // which initialize() checks before calling.
    try {
        std::rethrow_exception(error);
    } catch (const BackendStartError &backend) {
        return QString::fromStdString(backend.what());
    } catch (const async::TimeoutError &) {
        return QStringLiteral("The application's services did not start in time.");
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<StartResult> AppInitializer::initialize(VeltranaDependencyManager::Options options,
                                                    std::chrono::milliseconds startLimit)
{
    markStartStage("services-starting");
    auto &tracker = UncaughtErrorTrackingService::instance();
    StartResult result;
    std::exception_ptr failure;
    try {
        // Stored in the result before init() runs, so the manager survives a failed or late init()
        // and still reaches the caller.
        result.manager = std::make_unique<VeltranaDependencyManager>(std::move(options));
        auto starting = async::withTimeout(result.manager->init(), startLimit);
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        tracker.addError(failure, std::nullopt, UncaughtErrorTrackingService::kDependencyManagerInitialization);
        if (result.manager)
            result.retryableProblem = retryableProblemOf(failure);
    }
    tracker.installFrameworkErrorHook();
    markStartStage("services-started");
    co_return result;
}

} // namespace veltrana
