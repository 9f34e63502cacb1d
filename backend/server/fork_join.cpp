#include "backend/server/fork_join.h"

#include <algorithm>

namespace veltrana::backend {

ForkJoin::ForkJoin(int workers)
{
    for (int i = 0; i < std::max(1, workers); ++i)
        _workers.push_back(std::make_unique<Worker>());
    for (auto &worker : _workers)
        worker->thread = std::thread([this, w = worker.get()] { _run(*w); });
}

ForkJoin::~ForkJoin()
{
    join();
    for (auto &worker : _workers) {
        {
            std::lock_guard lock(worker->mutex);
            worker->stopping = true;
        }
        worker->wake.notify_one();
    }
    for (auto &worker : _workers)
        worker->thread.join();
}

void ForkJoin::post(int index, std::function<void()> job)
{
    {
        std::lock_guard lock(_mutex);
        ++_unfinished;
    }
    Worker &worker = *_workers[std::size_t(index) % _workers.size()];
    bool wake = false;
    {
        std::lock_guard lock(worker.mutex);
        wake = worker.jobs.empty();
        worker.jobs.push_back(std::move(job));
    }
    // A worker with jobs queued is awake or about to look again: no wake-up needed.
    if (wake)
        worker.wake.notify_one();
}

void ForkJoin::join()
{
    std::unique_lock lock(_mutex);
    _done.wait(lock, [this] { return _unfinished == 0; });
}

void ForkJoin::_run(Worker &worker)
{
    std::unique_lock lock(worker.mutex);
    for (;;) {
        worker.wake.wait(lock, [&] { return worker.stopping || !worker.jobs.empty(); });
        if (worker.jobs.empty())
            return; // stopping, nothing left
        // The job leaves the queue only once it has run, so that post() sees a busy worker.
        std::function<void()> &job = worker.jobs.front();
        lock.unlock();
        job();
        lock.lock();
        worker.jobs.pop_front();
        {
            std::lock_guard count(_mutex);
            if (--_unfinished == 0)
                _done.notify_all();
        }
    }
}

} // namespace veltrana::backend
