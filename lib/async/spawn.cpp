#include "lib/async/spawn.h"

#include <spdlog/spdlog.h>

namespace veltrana::async {

namespace {

ErrorSink &sink()
{
    static ErrorSink instance;
    return instance;
}

QCoro::Task<> guarded(QCoro::Task<> task, std::string context)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportError(std::current_exception(), context);
    }
}

} // namespace

void setErrorSink(ErrorSink newSink)
{
    sink() = std::move(newSink);
}

void reportError(std::exception_ptr error, const std::string &context) noexcept
{
    try {
        // A copy, so that a sink may replace itself while it runs.
        if (auto s = sink()) {
            s(error, context);
            return;
        }
        spdlog::error("[{}] {}", context, describeException(error));
    } catch (...) {
        // The sink itself failed: there is nowhere left to report to.
    }
}

void spawn(QCoro::Task<> task, std::string context)
{
    // The guarded task starts at once; dropping its handle detaches it, and it
    // frees itself when it finishes.
    (void)guarded(std::move(task), std::move(context));
}

std::string describeException(std::exception_ptr error)
{
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (const std::string &text) {
        return text;
    } catch (const char *text) {
        return text ? text : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}

} // namespace veltrana::async
