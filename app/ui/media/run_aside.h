#pragma once

// Work that must not hold up the user-interface thread (reading a file, decoding an image),
// run on Qt's thread pool and awaited on the event loop.
//
// The work gets copies of what it needs and touches nothing of the main thread. Main thread
// only (the awaiting side).

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

namespace veltrana {

template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> runAside(Work work)
{
    using Result = std::invoke_result_t<Work>;
    QFutureWatcher<Result> watcher;
    watcher.setFuture(QtConcurrent::run(std::move(work)));
    // The watcher reports the end from the event loop, so it cannot pass before the wait.
    auto finished = qCoro(&watcher, &QFutureWatcherBase::finished);
    co_await std::move(finished);
    co_return watcher.result();
}

} // namespace veltrana
