#pragma once

// The guard of coroutines and queued callbacks that touch their object after waiting.
//
// An object whose member coroutines touch it after a co_await holds an AliveToken. The
// coroutine takes a guard before its first co_await and, after each one, leaves at once
// (co_return, or the failure its callers expect) unless the guard still holds:
//
//     const auto alive = _alive.guard();
//     const Reply reply = co_await _client->send(request);
//     if (!alive)
//         co_return false;
//     _last = reply;
//
// Objects owned by std::shared_ptr may instead keep themselves alive for the coroutine
// (a strong reference taken before the first co_await), as stores do; a detached
// coroutine or lambda always holds shared ownership of what it touches, never a raw
// `this`. Copying an object gives the copy a token of its own.
//
// Thread rules: one thread (the token is not synchronised).

#include <memory>

namespace veltrana::async {

class AliveToken
{
public:
    class Guard
    {
    public:
        // Whether the object that made the guard still lives (and has not ended it).
        explicit operator bool() const { return !_token.expired(); }

    private:
        friend class AliveToken;
        explicit Guard(std::weak_ptr<const int> token) : _token(std::move(token)) {}
        std::weak_ptr<const int> _token;
    };

    AliveToken() = default;
    AliveToken(const AliveToken &) : AliveToken() {}
    AliveToken &operator=(const AliveToken &) { return *this; }
    ~AliveToken() = default;

    Guard guard() const { return Guard(_token); }

    // Ends every guard now, for an owner whose destructor body does work that could
    // resume a guarded coroutine or callback before its members are destroyed.
    void end() { _token.reset(); }

private:
    std::shared_ptr<const int> _token = std::make_shared<const int>(0);
};

} // namespace veltrana::async
