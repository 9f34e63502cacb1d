#include "backend/server/fork_join.h"

namespace veltrana::backend {

ForkJoin::ForkJoin(int workers)
{
    for (int i = 0; i < workers; ++i)
        _threads.emplace_back([this, part = i + 1] { _work(part); });
}

ForkJoin::~ForkJoin()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _start.notify_all();
    for (auto &thread : _threads)
        thread.join();
}

void ForkJoin::run(const std::function<void(int)> &part)
{
    {
        std::lock_guard lock(_mutex);
        _job = &part;
        ++_round;
        _running = int(_threads.size());
    }
    _start.notify_all();
    part(0);
    std::unique_lock lock(_mutex);
    _done.wait(lock, [this] { return _running == 0; });
    _job = nullptr;
}

void ForkJoin::_work(int part)
{
    std::uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)> *job = nullptr;
        {
            std::unique_lock lock(_mutex);
            _start.wait(lock, [&] { return _stopping || _round != seen; });
            if (_stopping)
                return;
            seen = _round;
            job = _job;
        }
        (*job)(part);
        std::lock_guard lock(_mutex);
        if (--_running == 0)
            _done.notify_one();
    }
}

} // namespace veltrana::backend
