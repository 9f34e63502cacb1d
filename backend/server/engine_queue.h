#pragma once

// Hands work from the network side to the engine.
//
// The engine (documents, listeners, accounts, functions) runs on one thread, the one with
// the Qt event loop that created the queue. The network side posts closures, from network
// threads or from the engine thread's own io_context handlers (network_front.h); the
// engine runs them in the order they were posted, in batches: a post onto an empty queue
// wakes the event loop once, and the engine then runs everything queued so far (frames
// read in one pass of the loop are handled, and their writes committed, together).
//
// After each batch the turn-end callback runs (setTurnEnd), e.g. to commit what the batch
// gathered.
//
// post() is thread-safe and never blocks on the engine. After close() (engine thread)
// nothing more runs: what is queued and what is posted later is dropped.

#include <cstddef>
#include <functional>
#include <memory>

namespace veltrana::backend {

class EngineQueue
{
public:
    // On the engine thread.
    EngineQueue();
    ~EngineQueue();
    EngineQueue(const EngineQueue &) = delete;
    EngineQueue &operator=(const EngineQueue &) = delete;

    void post(std::function<void()> work);
    // On the engine thread; runs after every batch of work.
    void setTurnEnd(std::function<void()> turnEnd);
    void close();
    // The work posted and not yet run (tests watch it).
    std::size_t waiting() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace veltrana::backend
