#pragma once

#include "backend/client/database.h"
#include "tests/app/stores/store_test_support.h"

#include <memory>
#include <set>

namespace veltrana::test {

// A user's database, except that one-time query reads answer only when the test lets them,
// in any order it likes: read n (counted from 1 in the order they were asked) answers once
// release(n) was called. Single-document reads are counted; everything else passes straight
// through.
class HeldReads final : public backend::Database
{
public:
    explicit HeldReads(backend::Database &inner) : _inner(inner), _state(std::make_shared<State>()) {}

    QCoro::Task<backend::DocumentSnapshot> get(backend::DocumentReference ref) override
    {
        ++_state->documentReads;
        return _inner.get(ref);
    }
    QCoro::Task<backend::QuerySnapshot> get(backend::Query query) override
    {
        return held(_inner, _state, ++_state->issued, std::move(query));
    }
    QCoro::Task<backend::Timestamp> commit(std::vector<backend::Write> writes) override
    {
        return _inner.commit(std::move(writes));
    }
    async::Stream<backend::DocumentSnapshot> snapshots(backend::DocumentReference ref) override
    {
        return _inner.snapshots(ref);
    }
    async::Stream<backend::QuerySnapshot> snapshots(backend::Query query) override { return _inner.snapshots(query); }

    // Query reads asked for so far.
    int issued() const { return _state->issued; }
    // Single-document reads so far (never held).
    int documentReads() const { return _state->documentReads; }
    void release(int read) { _state->released.insert(read); }

private:
    struct State
    {
        int issued = 0;
        int documentReads = 0;
        std::set<int> released;
    };
    static QCoro::Task<backend::QuerySnapshot> held(backend::Database &inner, std::shared_ptr<State> state, int read,
                                                    backend::Query query)
    {
        while (!state->released.count(read))
            co_await test::sleepMs(1);
        backend::QuerySnapshot snapshot = co_await inner.get(query);
        co_return snapshot;
    }

    backend::Database &_inner;
    std::shared_ptr<State> _state;
};

} // namespace veltrana::test
