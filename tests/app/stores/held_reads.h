#pragma once

#include "backend/client/database.h"
#include "backend/common/errors.h"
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

namespace veltrana::test {

// A user's database whose commits started while the test holds them wait until the test
// releases them; commits started at other times pass straight through, as does everything
// else.
class HeldCommits final : public backend::Database
{
public:
    explicit HeldCommits(backend::Database &inner) : _inner(inner), _state(std::make_shared<State>()) {}

    QCoro::Task<backend::DocumentSnapshot> get(backend::DocumentReference ref) override { return _inner.get(ref); }
    QCoro::Task<backend::QuerySnapshot> get(backend::Query query) override { return _inner.get(query); }
    QCoro::Task<backend::Timestamp> commit(std::vector<backend::Write> writes) override
    {
        if (!_state->holding)
            return _inner.commit(std::move(writes));
        return held(_inner, _state, std::move(writes));
    }
    async::Stream<backend::DocumentSnapshot> snapshots(backend::DocumentReference ref) override
    {
        return _inner.snapshots(ref);
    }
    async::Stream<backend::QuerySnapshot> snapshots(backend::Query query) override { return _inner.snapshots(query); }

    // Commits started from now on wait (true) or pass (false).
    void hold(bool holding) { _state->holding = holding; }
    // Lets every waiting commit go on.
    void releaseAll() { ++_state->releases; }
    int waiting() const { return _state->waiting; }

private:
    struct State
    {
        bool holding = false;
        int releases = 0;
        int waiting = 0;
    };
    static QCoro::Task<backend::Timestamp> held(backend::Database &inner, std::shared_ptr<State> state,
                                                std::vector<backend::Write> writes)
    {
        const int release = state->releases;
        ++state->waiting;
        while (state->releases == release)
            co_await test::sleepMs(1);
        --state->waiting;
        backend::Timestamp time = co_await inner.commit(std::move(writes));
        co_return time;
    }

    backend::Database &_inner;
    std::shared_ptr<State> _state;
};

} // namespace veltrana::test

namespace veltrana::test {

// A user's database whose live queries fail at once (as the backend refuses a query) while
// the test says so; everything else passes straight through.
class RefusedQueries final : public backend::Database
{
public:
    explicit RefusedQueries(backend::Database &inner) : _inner(inner) {}

    QCoro::Task<backend::DocumentSnapshot> get(backend::DocumentReference ref) override { return _inner.get(ref); }
    QCoro::Task<backend::QuerySnapshot> get(backend::Query query) override { return _inner.get(query); }
    QCoro::Task<backend::Timestamp> commit(std::vector<backend::Write> writes) override
    {
        return _inner.commit(std::move(writes));
    }
    async::Stream<backend::DocumentSnapshot> snapshots(backend::DocumentReference ref) override
    {
        return _inner.snapshots(ref);
    }
    async::Stream<backend::QuerySnapshot> snapshots(backend::Query query) override
    {
        if (!refusing)
            return _inner.snapshots(query);
        return async::Stream<backend::QuerySnapshot>(
            [](async::Emitter<backend::QuerySnapshot> emitter) -> std::function<void()> {
                emitter.postError(std::make_exception_ptr(
                    backend::BackendError(backend::ErrorCode::PermissionDenied, "refused by the test")));
                return {};
            });
    }

    bool refusing = false;

private:
    backend::Database &_inner;
};

} // namespace veltrana::test
