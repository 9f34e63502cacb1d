#pragma once

// A user's database with one part of it in the test's hands: reads answered when the test
// lets them (HeldReads), commits held back (HeldCommits), live queries refused
// (RefusedQueries). Everything else passes straight through to the database it stands in
// front of.

#include "backend/client/database.h"
#include "backend/common/errors.h"
#include "tests/app/stores/store_test_support.h"

#include <memory>
#include <set>

namespace veltrana::test {

// Passes every call through; the classes below take over the calls they are about.
class PassThroughDatabase : public backend::Database
{
public:
    explicit PassThroughDatabase(backend::Database &inner) : _inner(inner) {}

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
    async::Stream<backend::QuerySnapshot> snapshots(backend::Query query) override { return _inner.snapshots(query); }

protected:
    backend::Database &_inner;
};

// One-time query reads answer only when the test lets them, in any order it likes: read n
// (counted from 1 in the order they were asked) answers once release(n) was called.
// Single-document reads are counted.
class HeldReads final : public PassThroughDatabase
{
public:
    explicit HeldReads(backend::Database &inner) : PassThroughDatabase(inner), _state(std::make_shared<State>()) {}

    QCoro::Task<backend::DocumentSnapshot> get(backend::DocumentReference ref) override
    {
        ++_state->documentReads;
        return _inner.get(ref);
    }
    QCoro::Task<backend::QuerySnapshot> get(backend::Query query) override
    {
        return held(_inner, _state, ++_state->issued, std::move(query));
    }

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

    std::shared_ptr<State> _state;
};

// Commits started while the test holds them wait until the test releases them; commits
// started at other times pass.
class HeldCommits final : public PassThroughDatabase
{
public:
    explicit HeldCommits(backend::Database &inner) : PassThroughDatabase(inner), _state(std::make_shared<State>()) {}

    QCoro::Task<backend::Timestamp> commit(std::vector<backend::Write> writes) override
    {
        if (!_state->holding)
            return _inner.commit(std::move(writes));
        return held(_inner, _state, std::move(writes));
    }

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

    std::shared_ptr<State> _state;
};

// Live queries fail at once (as the backend refuses a query) while the test says so.
class RefusedQueries final : public PassThroughDatabase
{
public:
    using PassThroughDatabase::PassThroughDatabase;
    using PassThroughDatabase::snapshots;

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
};

} // namespace veltrana::test
