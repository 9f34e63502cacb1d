#pragma once

// A thread of its own for work that would hold up the network threads (and, when the
// connections are served there, the engine thread) for too long: the parsing of a large
// client frame, the making of a piece of a reply made in pieces. Jobs run one at a time in
// the order posted; a connection waits for its own job before it reads (or writes) on, so
// the memory they hold is bounded by the connections waiting, and the jobs running at once
// by the thread count.
//
// Thread rules: post() from any thread. Jobs still waiting when the worker is destroyed
// are dropped unrun (destroyed on the destroying thread).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace veltrana::backend {

class AsideWorker
{
public:
    AsideWorker();
    ~AsideWorker();
    AsideWorker(const AsideWorker &) = delete;
    AsideWorker &operator=(const AsideWorker &) = delete;

    void post(std::function<void()> job);

    // Jobs waiting to start, for tests.
    int waiting() const;
    // Holds the thread before its next job until released (tests of what runs meanwhile).
    void pause(bool paused);

private:
    void _run();

    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::function<void()>> _jobs;
    bool _paused = false;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace veltrana::backend
