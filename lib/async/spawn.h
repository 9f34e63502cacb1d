#pragma once

// Fire-and-forget coroutines that never lose their error.
//
// spawn() starts (or adopts an already started) task without awaiting it. Any exception
// that escapes the task is caught and handed to the process's error sink together with a
// context text; it never terminates the program. The App wires the sink to its uncaught
// error tracker at start; without a sink errors go to spdlog's default logger, which in the
// App is its shared logger (the App makes it the default first thing).

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <string>

namespace veltrana::async {

using ErrorSink = std::function<void(std::exception_ptr error, const std::string &context)>;

// Replaces the process-wide error sink (main thread only). An empty sink restores the default.
void setErrorSink(ErrorSink sink);

// Hands an error to the sink. Never throws.
void reportError(std::exception_ptr error, const std::string &context) noexcept;

// The context under which spawned tasks report their errors unless told otherwise.
inline constexpr const char *kUncaughtContext = "Uncaught Zone Error";

// Runs the task to its end in the background; an escaping exception goes to the sink.
void spawn(QCoro::Task<> task, std::string context = kUncaughtContext);

// The same for a task with a result, which is dropped.
template<typename T>
void spawn(QCoro::Task<T> task, std::string context = kUncaughtContext)
{
    spawn([](QCoro::Task<T> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)),
          std::move(context));
}

// Describes an exception for a log line or an error record: what() for standard
// exceptions, the text itself for a thrown string, "unknown error" otherwise.
std::string describeException(std::exception_ptr error);

} // namespace veltrana::async
