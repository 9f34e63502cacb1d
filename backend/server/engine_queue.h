#pragma once

// Hands work from the network threads to the engine thread.
//
// The engine (documents, listeners, accounts, functions) runs on one thread, the one with
// the Qt event loop that created the queue. Network threads post closures; the engine
// thread runs them in the order they were posted, in batches: a post onto an empty queue
// wakes the event loop once, and the engine then runs everything queued so far.
//
// After each batch the turn-end callback runs (setTurnEnd), e.g. to commit what the batch
// gathered.
//
// post() is thread-safe and never blocks on the engine. After close() (engine thread)
// nothing more runs: what is queued and what is posted later is dropped.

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

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace veltrana::backend
