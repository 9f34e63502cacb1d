#pragma once

// An Asio io_context run by a few threads, for load generators: kept running until the
// pool is destroyed, which stops it and joins the threads.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace veltrana::bench {

class IoPool
{
public:
    explicit IoPool(int threads) : _work(boost::asio::make_work_guard(ioc))
    {
        for (int i = 0; i < threads; ++i)
            _threads.emplace_back([this] { ioc.run(); });
        _count = threads;
    }
    ~IoPool()
    {
        _work.reset();
        ioc.stop();
        for (auto &t : _threads)
            t.join();
    }
    IoPool(const IoPool &) = delete;
    IoPool &operator=(const IoPool &) = delete;

    int threads() const { return _count; }
    boost::asio::io_context ioc;

private:
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work;
    std::vector<std::thread> _threads;
    int _count = 0;
};

} // namespace veltrana::bench
