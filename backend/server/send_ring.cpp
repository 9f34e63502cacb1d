#include "backend/server/send_ring.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace veltrana::backend {

namespace {

long ringEnter(int ring, unsigned toSubmit, unsigned minComplete, unsigned flags)
{
    return ::syscall(SYS_io_uring_enter, ring, toSubmit, minComplete, flags, nullptr, 0);
}

template<typename T>
T *atOffset(void *base, unsigned offset)
{
    return reinterpret_cast<T *>(static_cast<char *>(base) + offset);
}

long sendDirectly(int socket, const msghdr *message)
{
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -long(errno) : long(sent);
}

} // namespace

std::unique_ptr<SendRing> SendRing::open(unsigned entries)
{
    io_uring_params params{};
    // Every write of a run is tried, whatever the one before it met.
    params.flags = IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN;
    int ring = int(::syscall(SYS_io_uring_setup, entries, &params));
    if (ring < 0 && errno == EINVAL) {
        params = {};
        ring = int(::syscall(SYS_io_uring_setup, entries, &params));
    }
    if (ring < 0)
        return nullptr;
    std::unique_ptr<SendRing> self(new SendRing);
    self->_ring = ring;
    if (!(params.features & IORING_FEAT_SINGLE_MMAP) || !(params.features & IORING_FEAT_NODROP))
        return nullptr;
    self->_entries = params.sq_entries;
    self->_ringsBytes = std::max<std::size_t>(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                                              params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
    void *rings = ::mmap(nullptr, self->_ringsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                         IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED)
        return nullptr;
    self->_rings = rings;
    self->_sqesBytes = params.sq_entries * sizeof(io_uring_sqe);
    void *sqes = ::mmap(nullptr, self->_sqesBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                        IORING_OFF_SQES);
    if (sqes == MAP_FAILED)
        return nullptr;
    self->_sqes = sqes;
    self->_sqHead = atOffset<unsigned>(rings, params.sq_off.head);
    self->_sqTail = atOffset<unsigned>(rings, params.sq_off.tail);
    self->_sqMask = *atOffset<unsigned>(rings, params.sq_off.ring_mask);
    self->_sqArray = atOffset<unsigned>(rings, params.sq_off.array);
    self->_cqHead = atOffset<unsigned>(rings, params.cq_off.head);
    self->_cqTail = atOffset<unsigned>(rings, params.cq_off.tail);
    self->_cqMask = *atOffset<unsigned>(rings, params.cq_off.ring_mask);
    self->_cqes = atOffset<void>(rings, params.cq_off.cqes);
    self->_added.reserve(self->_entries);
    self->_results.reserve(self->_entries);
    return self;
}

SendRing::~SendRing()
{
    if (_sqes)
        ::munmap(_sqes, _sqesBytes);
    if (_rings)
        ::munmap(_rings, _ringsBytes);
    if (_ring >= 0)
        ::close(_ring);
}

void SendRing::add(int socket, const msghdr *message)
{
    _added.push_back(Added{socket, message});
}

void SendRing::run(void (*done)(void *context, std::size_t index, long result), void *context)
{
    const std::size_t count = _added.size();
    if (count == 0)
        return;
    if (count == 1) {
        // One write alone costs one system call either way: the plain one does less around it.
        const Added one = _added.front();
        _added.clear();
        done(context, 0, sendDirectly(one.socket, one.message));
        return;
    }
    constexpr long kUnknown = 1L << 62;
    _results.assign(count, kUnknown);
    auto *sqes = static_cast<io_uring_sqe *>(_sqes);
    unsigned tail = *_sqTail; // written by this thread only
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned slot = tail & _sqMask;
        io_uring_sqe &sqe = sqes[slot];
        std::memset(&sqe, 0, sizeof sqe);
        sqe.opcode = IORING_OP_SENDMSG;
        sqe.fd = _added[i].socket;
        sqe.addr = reinterpret_cast<std::uint64_t>(_added[i].message);
        sqe.len = 1;
        // Never waits for room in the socket: a write that finds none ends at once with what it took.
        sqe.msg_flags = MSG_NOSIGNAL | MSG_DONTWAIT;
        sqe.user_data = i;
        _sqArray[slot] = slot;
        ++tail;
    }
    __atomic_store_n(_sqTail, tail, __ATOMIC_RELEASE);

    std::size_t submitted = 0;
    while (submitted < count) {
        const long taken = ringEnter(_ring, unsigned(count - submitted), 0, 0);
        if (taken > 0) {
            submitted += std::size_t(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR)
            continue;
        // The kernel took none of the rest: they are withdrawn (it reads the ring only in that
        // call) and written one by one.
        __atomic_store_n(_sqTail, __atomic_load_n(_sqHead, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
        for (std::size_t i = submitted; i < count; ++i)
            _results[i] = sendDirectly(_added[i].socket, _added[i].message);
        break;
    }

    // Each write ends during the submitting call (none waits for the socket); should one be
    // carried on elsewhere in the kernel, its end is waited for: its message must outlive it.
    std::size_t ended = 0;
    for (;;) {
        unsigned head = *_cqHead;
        const unsigned cqTail = __atomic_load_n(_cqTail, __ATOMIC_ACQUIRE);
        const auto *cqes = static_cast<const io_uring_cqe *>(_cqes);
        for (; head != cqTail; ++head) {
            const io_uring_cqe &cqe = cqes[head & _cqMask];
            if (cqe.user_data < count && _results[cqe.user_data] == kUnknown) {
                _results[cqe.user_data] = cqe.res;
                ++ended;
            }
        }
        __atomic_store_n(_cqHead, head, __ATOMIC_RELEASE);
        if (ended >= submitted)
            break;
        if (ringEnter(_ring, 0, unsigned(submitted - ended), IORING_ENTER_GETEVENTS) < 0 && errno != EINTR)
            std::terminate(); // a write the kernel still holds would outlive its message
    }
    _added.clear();
    for (std::size_t i = 0; i < count; ++i)
        done(context, i, _results[i]);
}

} // namespace veltrana::backend
