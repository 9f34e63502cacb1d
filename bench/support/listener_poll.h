#pragma once

// A load generator's listening connections, read by one thread of their own with epoll and plain
// recv(): a delivery costs the generator one read and what it does with the bytes, with none of
// the executors, strands and coroutine resumptions an Asio read goes through. With a thousand
// listeners on one generator core, what the generator spends per delivery sets how fast it reads
// a fan-out, so a cheap reader lets a round measure how fast the server writes one.
//
// Each connection's handler runs on the poll thread with the bytes of one read and the time
// taken as that read returned; it returns false to stop reading the connection. The poll owns
// each descriptor handed to it (and closes it when stopped); handlers must outlive stop().

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace veltrana::bench {

class ListenerPoll
{
public:
    using Handler = std::function<bool(const char *data, std::size_t size, std::int64_t arrivedNs)>;

    ListenerPoll() : _epoll(::epoll_create1(EPOLL_CLOEXEC)), _wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = _wake;
        ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &event);
        _thread = std::thread([this] { _run(); });
    }
    ~ListenerPoll() { stop(); }
    ListenerPoll(const ListenerPoll &) = delete;
    ListenerPoll &operator=(const ListenerPoll &) = delete;

    // False when the descriptor could not be watched (it is closed then).
    bool add(int fd, Handler handler)
    {
        {
            std::lock_guard lock(_mutex);
            _handlers[fd] = std::make_shared<Handler>(std::move(handler));
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) == 0)
            return true;
        std::lock_guard lock(_mutex);
        _handlers.erase(fd);
        ::close(fd);
        return false;
    }

    // Ends the thread and closes every descriptor handed over.
    void stop()
    {
        if (!_thread.joinable())
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(_wake, &one, sizeof one);
        _thread.join();
        for (auto &[fd, handler] : _handlers)
            ::close(fd);
        _handlers.clear();
        ::close(_epoll);
        ::close(_wake);
    }

private:
    void _run()
    {
        epoll_event events[256];
        char chunk[16384];
        for (;;) {
            const int ready = ::epoll_wait(_epoll, events, 256, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == _wake)
                    return;
                std::shared_ptr<Handler> handler;
                {
                    std::lock_guard lock(_mutex);
                    const auto found = _handlers.find(fd);
                    if (found == _handlers.end())
                        continue;
                    handler = found->second;
                }
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                const std::int64_t arrived = std::chrono::steady_clock::now().time_since_epoch().count();
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0 || !(*handler)(chunk, std::size_t(n), arrived))
                    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr); // ended: closed at stop()
            }
        }
    }

    const int _epoll;
    const int _wake;
    std::mutex _mutex; // guards _handlers between add() and the thread
    std::unordered_map<int, std::shared_ptr<Handler>> _handlers;
    std::thread _thread;
};

} // namespace veltrana::bench
