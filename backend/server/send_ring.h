#pragma once

// Many socket writes handed to the kernel in one system call (Linux's io_uring), for a fan-out
// of one result to many connections: each write costs the kernel's sending work alone, not a
// system call of its own as well.
//
// Every write is a non-blocking sendmsg: the kernel does it during the submitting call, and
// run() returns once each one has its outcome, so the messages and the bytes they point at
// need to live only until then. A write the socket takes in part, or not at all, comes back
// with what was taken (or -EAGAIN); its caller writes the rest its usual way.
//
// Thread rules: one thread, the one that opened it.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace veltrana::backend {

class SendRing
{
public:
    // Null where the kernel offers no io_uring (too old, turned off, or refused to this process).
    static std::unique_ptr<SendRing> open(unsigned entries);
    ~SendRing();
    SendRing(const SendRing &) = delete;
    SendRing &operator=(const SendRing &) = delete;

    // How many writes one run() takes.
    std::size_t capacity() const { return _entries; }
    std::size_t size() const { return _added.size(); }
    bool full() const { return _added.size() >= _entries; }

    // Adds a sendmsg of `message` (which must stay as it is until run() returns) on `socket`;
    // at most capacity() before each run().
    void add(int socket, const msghdr *message);
    // Hands every write added to the kernel and waits for each one's outcome (a lone write is a
    // plain sendmsg); `done(context, i, result)` is called for the i-th write added, in order,
    // with the bytes taken or -errno.
    void run(void (*done)(void *context, std::size_t index, long result), void *context);

private:
    SendRing() = default;

    struct Added
    {
        int socket;
        const msghdr *message;
    };

    int _ring = -1;
    unsigned _entries = 0;
    void *_rings = nullptr; // the submission and completion rings, mapped together
    std::size_t _ringsBytes = 0;
    void *_sqes = nullptr;
    std::size_t _sqesBytes = 0;
    unsigned *_sqHead = nullptr;
    unsigned *_sqTail = nullptr;
    unsigned _sqMask = 0;
    unsigned *_sqArray = nullptr;
    unsigned *_cqHead = nullptr;
    unsigned *_cqTail = nullptr;
    unsigned _cqMask = 0;
    void *_cqes = nullptr;
    std::vector<Added> _added;
    std::vector<long> _results;
};

} // namespace veltrana::backend
