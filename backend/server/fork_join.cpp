/*
 * Spreads jobs over worker threads and the joining thread, with one mutex guarding all the
 * bookkeeping. A lane's index passes through _ready to one thread at a time, which runs a single
 * job and puts the lane back if more are waiting. _unfinished counts jobs from post() until they
 * have run, and join() returns when it reaches zero.
 */
#include "backend/server/fork_join.h"

#include <algorithm>

namespace veltrana::backend {

ForkJoin::ForkJoin(int workers, int lanesPerThread)
{
    workers = std::max(1, workers);
    // Three workers with 4 lanes per thread make 16 lanes. The vector keeps this size, so a Lane
    // reference stays valid while the lock is released.
    _lanes.resize(std::size_t(workers + 1) * std::size_t(std::max(1, lanesPerThread)));
    for (int i = 0; i < workers; ++i)
        _threads.emplace_back([this] { _work(); });
}

ForkJoin::~ForkJoin()
{
    join();
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    for (auto &thread : _threads)
        thread.join();
}

void ForkJoin::post(int lane, std::function<void()> job)
{
    bool wake = false;
    {
        std::lock_guard lock(_mutex);
        Lane &target = _lanes[std::size_t(lane) % _lanes.size()];
        target.jobs.push_back(std::move(job));
        ++_unfinished;
        // A lane already queued needs no second entry: whoever runs its current job finds the new
        // one afterwards.
        if (!target.queued) {
            target.queued = true;
            _ready.push_back(int(&target - _lanes.data()));
            wake = _sleeping > 0;
        }
    }
    // A worker that is awake looks for a ready lane again before it sleeps.
    if (wake)
        _wake.notify_one();
}

void ForkJoin::join()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        if (!_ready.empty()) {
            _runOne(lock);
            continue;
        }
        if (_unfinished == 0)
            return;
        _joining = true;
        _done.wait(lock, [this] { return _unfinished == 0 || !_ready.empty(); });
        _joining = false;
    }
}

void ForkJoin::_runOne(std::unique_lock<std::mutex> &lock)
{
    const int index = _ready.front();
    _ready.pop_front();
    Lane &lane = _lanes[std::size_t(index)];
    // The lane stays queued while its job runs: no other thread takes it up meanwhile.
    std::function<void()> job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr; // what the job held is let go before the join can return
    lock.lock();
    if (lane.jobs.empty()) {
        lane.queued = false;
    } else {
        // Going to the back lets other ready lanes take their turn before this lane's next job.
        _ready.push_back(index);
        if (_joining)
            _done.notify_one();
    }
    if (--_unfinished == 0 && _joining)
        _done.notify_one();
}

void ForkJoin::_work()
{
    std::unique_lock lock(_mutex);
    for (;;) {
        if (!_ready.empty()) {
            _runOne(lock);
            continue;
        }
        // Reached only with no lane ready, so stopping does not cut queued work short.
        if (_stopping)
            return;
        ++_sleeping;
        _wake.wait(lock, [this] { return _stopping || !_ready.empty(); });
        --_sleeping;
    }
}

} // namespace veltrana::backend
