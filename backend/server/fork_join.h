#pragma once

// A fixed set of threads that take jobs from the engine thread while it goes on, and a
// join() that waits for every job handed over so far (the engine thread hands the socket
// writes of a large fan-out to them as it builds the fan-out, and owns the connections
// again when join() returns).
//
// Each worker runs the jobs posted to it in the order they were posted, one at a time:
// jobs that touch the same thing go to the same worker and never run at once.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrana::backend {

class ForkJoin
{
public:
    // At least one worker.
    explicit ForkJoin(int workers);
    // Joins what was posted, then stops the threads.
    ~ForkJoin();
    ForkJoin(const ForkJoin &) = delete;
    ForkJoin &operator=(const ForkJoin &) = delete;

    int workers() const { return int(_workers.size()); }

    // Queues a job on worker `worker` (0 .. workers() - 1) and wakes it when it sleeps.
    // A job must not throw. From one thread at a time (the one that joins).
    void post(int worker, std::function<void()> job);
    // Returns once every job posted so far has run; whatever they wrote is visible then.
    void join();

private:
    struct Worker
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
        std::thread thread;
    };
    void _run(Worker &worker);

    std::vector<std::unique_ptr<Worker>> _workers;
    std::mutex _mutex; // _unfinished
    std::condition_variable _done;
    std::int64_t _unfinished = 0;
};

} // namespace veltrana::backend
