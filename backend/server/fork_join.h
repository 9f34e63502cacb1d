#pragma once

// A fixed set of threads that runs one job in parts beside the calling thread and returns
// once every part is done (the engine thread hands the socket writes of a large fan-out
// to it, and owns the connections again when run() returns).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrana::backend {

class ForkJoin
{
public:
    // `workers` threads besides the caller of run().
    explicit ForkJoin(int workers);
    ~ForkJoin();
    ForkJoin(const ForkJoin &) = delete;
    ForkJoin &operator=(const ForkJoin &) = delete;

    // The number of parts of a job: the workers and the caller.
    int parts() const { return int(_threads.size()) + 1; }

    // Runs part(0) on the calling thread and part(1) .. part(parts() - 1) on the workers,
    // at once; returns when all have returned. Whatever a part wrote is visible to the
    // caller then. A part must not throw. One run() at a time.
    void run(const std::function<void(int)> &part);

private:
    void _work(int part);

    std::mutex _mutex;
    std::condition_variable _start;
    std::condition_variable _done;
    const std::function<void(int)> *_job = nullptr;
    std::uint64_t _round = 0;
    int _running = 0;
    bool _stopping = false;
    std::vector<std::thread> _threads;
};

} // namespace veltrana::backend
