#pragma once

// Password sign-ins on a thread of their own. A password check costs an Argon2id
// verification (tens to hundreds of milliseconds by design); run on the engine thread it
// would hold up every other client for that long. The worker has its own connection to
// the accounts database (SQLite in WAL mode or PostgreSQL: it reads and writes alongside
// the engine's) and its own AccountService with the same signing key.
//
// Fairness. Waiting checks are bounded: one per connection, maxQueuedPerAddress per
// address (an IPv6 /64 is one), maxQueuedPerAccount per account (the e-mail asked for),
// maxQueued in all; beyond that submit() refuses with "resource-exhausted", except that a
// full queue still takes a check from an address with fewer waiting than the busiest one,
// whose newest check is refused ("resource-exhausted", through its `done`) to make room.
// Checks go in three lanes by their standing (sign_in_throttle.h): from addresses with recent
// failures, from addresses without, and from addresses known for the account. The known lane
// has every other turn and the other two share the rest (known, without failures, known, with
// failures; an empty lane gives its turn to the next), so that neither a crowd failing nor one
// account's own sign-ins from its known addresses hold up anyone's first sign-in for more than
// a turn or two. A full queue takes a check in place of one of a lane served after it (the
// newest of that lane's busiest address), and never the other way round; an account's full
// share, likewise, takes a check in place of that account's newest one of a lane served
// after the check's own (so the owner on a new address gets in before the crowd failing on
// the account). In each lane the thread takes the next check from each
// address in turn, and never two for one account in a row while another account's waits
// there, so neither a client that floods nor one account asked for from many addresses can
// push the others back; the work of a connection that has gone is dropped unrun (cancel()).
//
// Thread rules: construct, submit() and cancel() on the engine thread (the one with the
// Qt event loop); `done` runs there too. Failures are those of
// AccountService::signInWithPassword (AuthError), handed to `done`.

#include "backend/engine/accounts/account_service.h"
#include "backend/engine/storage/storage_location.h"
#include "backend/server/sign_in_throttle.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltrana::backend {

struct SignInQueueLimits
{
    int maxQueued = 64;
    int maxQueuedPerAddress = 4;
    int maxQueuedPerAccount = 4;
};

class SignInWorker
{
public:
    using Limits = SignInQueueLimits;
    using Done = std::function<void(std::optional<SignInResult>, std::exception_ptr)>;

    // `clock` must be thread-safe and outlive the worker.
    SignInWorker(const StorageLocation &location, const Clock &clock, AccountServiceOptions options,
                 Limits limits = {});
    ~SignInWorker();
    SignInWorker(const SignInWorker &) = delete;
    SignInWorker &operator=(const SignInWorker &) = delete;

    void setLimits(Limits limits);

    // Queues the check of `email` and `password` for `connection`, from `address`, in the lane
    // of its standing (SignInThrottle::standing).
    void submit(std::uint64_t connection, const std::string &address, std::string email, std::string password,
                Done done, SignInStanding standing = SignInStanding::failing);
    // Drops the waiting check of a connection; its `done` is never called.
    void cancel(std::uint64_t connection);

    // Checks waiting (not yet started), for tests.
    int queued() const;
    // Holds the thread before its next check until released (tests of the queue).
    void pause(bool paused);

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace veltrana::backend
