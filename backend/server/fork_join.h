#pragma once

// A fixed set of threads that take jobs from the engine thread while it goes on, and a
// join() that waits for every job handed over so far (the engine thread hands the socket
// writes of a large fan-out to them as it builds the fan-out, and owns the connections
// again when join() returns).
//
// Jobs are posted to lanes. The jobs of one lane run in the order they were posted, one at
// a time, on whichever thread is free: jobs that touch the same thing go to the same lane
// and never run at once. There are more lanes than threads, so that a thread that is done
// with its share takes on another lane's. The thread that joins runs jobs too until all
// are done, instead of waiting while the workers work.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrana::backend {

class ForkJoin
{
public:
    // At least one worker; lanes for the workers and the joining thread, `lanesPerThread`
    // each (at least one).
    explicit ForkJoin(int workers, int lanesPerThread = 4);
    // Joins what was posted, then stops the threads.
    ~ForkJoin();
    ForkJoin(const ForkJoin &) = delete;
    ForkJoin &operator=(const ForkJoin &) = delete;

    int workers() const { return int(_threads.size()); }
    int lanes() const { return int(_lanes.size()); }

    // Queues a job on lane `lane` (0 .. lanes() - 1) and wakes a sleeping worker. A job
    // must not throw. From one thread at a time (the one that joins).
    void post(int lane, std::function<void()> job);
    // Runs queued jobs on the calling thread as well, and returns once every job posted so
    // far has run; whatever they wrote is visible then.
    void join();

private:
    struct Lane
    {
        std::deque<std::function<void()>> jobs;
        bool queued = false; // in _ready, or its job runs
    };
    // Runs the front job of the first ready lane; the lock is held on entry and on return.
    void _runOne(std::unique_lock<std::mutex> &lock);
    void _work();

    std::mutex _mutex;
    std::condition_variable _wake; // workers: a lane is ready, or stop
    std::condition_variable _done; // the joiner: a lane is ready, or all is done
    std::vector<Lane> _lanes;
    std::deque<int> _ready; // lanes with jobs that no thread runs now
    std::int64_t _unfinished = 0;
    int _sleeping = 0;
    bool _joining = false;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace veltrana::backend
