/*
 * Callers queue jobs under _mutex, and one thread takes them from the front and runs each with the
 * mutex released, so posting never waits for a job.
 */
#include "backend/server/aside_worker.h"

#include <spdlog/spdlog.h>

namespace veltrana::backend {

// _thread is the last member declared, so the mutex, queue and flags exist before _run() uses
// them.
AsideWorker::AsideWorker() : _thread([this] { _run(); }) {}

AsideWorker::~AsideWorker()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

void AsideWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

int AsideWorker::waiting() const
{
    std::lock_guard lock(_mutex);
    return int(_jobs.size());
}

void AsideWorker::pause(bool paused)
{
    {
        std::lock_guard lock(_mutex);
        _paused = paused;
    }
    _wake.notify_all();
}

void AsideWorker::_run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(_mutex);
            // Stopping wins over a pause and over queued jobs, so a paused worker can still be
            // joined.
            _wake.wait(lock, [this] { return _stopping || (!_paused && !_jobs.empty()); });
            if (_stopping)
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception &error) {
            spdlog::error("work beside the network threads failed: {}", error.what());
        }
    }
}

} // namespace veltrana::backend
