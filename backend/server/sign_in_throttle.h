#pragma once

// How often password sign-ins are checked: growing delays after failures, and a pace for
// successful ones.
//
// Failures are kept per account and address together, per address, and per account:
//   - one address guessing one account: the first few failures cost nothing, then each
//     doubles the wait before that address's next check of that account, up to a cap;
//   - one address failing, whatever the accounts it tries: the same, with its own cap;
//   - an account failing from anywhere beyond the free failures is "under attack": while it
//     is, sign-ins from addresses with failures of their own are checked at most once per
//     accountPaceMs, in the order they first asked: an address told to wait holds the turn it
//     was given (its booking) for when it comes back, and asking again before then counts as
//     a failure of the address, so racing for the account's turn never wins;
//   - an address without recent failures has its own turn: the account's pace does not hold
//     it (and the sign-in thread serves it in a lane of its own, sign_in_worker.h);
//   - an address an account has signed in from with its password, and not failed from since,
//     is known for that account: its checks go first (sign_in_worker.h), so that a crowd of
//     new addresses failing keeps nobody out of their own account where they signed in before.
// So strangers failing from a few addresses slow their own addresses down, never the owner
// for long. A success clears the record of its account from its address; records are
// forgotten after a quiet spell.
//
// Successes are paced too (a burst, then one per interval), per account and per address, so
// that clients looping sign-ins with a correct password are answered at once without a
// password check instead of filling the sign-in queue.
//
// While a wait of failures runs, sign-ins are answered at once, without a password check,
// and count as failures of their address. So does asking again within busyPauseMs after being
// told the sign-in queue is full (refusedBusy): a crowd of new addresses looping on an account
// then fails at once and waits its turn like any failing address, instead of keeping the
// account's share of the queue full against its owner's first sign-in.
//
// Thread rules: one thread (the engine's). Time comes from the given clock.

#include "backend/engine/accounts/clock.h"
#include "backend/server/rate_limiter.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace veltrana::backend {

// Where a sign-in comes from, for the order of the password checks (sign_in_worker.h): an
// address with recent failures, one without, or one known for the account.
enum class SignInStanding { failing, fresh, known };

struct SignInThrottleSettings
{
    int freeFailures = 3;
    std::int64_t firstDelayMs = 1000;
    std::int64_t maxPairDelayMs = 60'000;    // one address, one account
    std::int64_t maxAddressDelayMs = 60'000; // one address, any account
    std::int64_t accountPaceMs = 2000;       // an account under attack, any address
    int accountSuccessBurst = 20;
    std::int64_t accountSuccessIntervalMs = 30'000;
    int addressSuccessBurst = 100;
    std::int64_t addressSuccessIntervalMs = 200;
    std::int64_t forgetAfterMs = 15 * 60'000;
    std::int64_t knownAddressMs = 30ll * 24 * 3600'000; // an address known for an account
    std::int64_t busyPauseMs = 1000; // after "too many sign-ins waiting", before asking again
    std::size_t maxEntries = 100'000; // memory bound against many made-up names
};

class SignInThrottle
{
public:
    using Settings = SignInThrottleSettings;

    explicit SignInThrottle(const Clock &clock, Settings settings = {});

    // Whether a sign-in for `account` (an e-mail, compared lower-cased) from `address` may
    // be checked now: 0, and the check takes the account's turn when it is under attack;
    // else the milliseconds to wait.
    std::int64_t admit(const std::string &account, const std::string &address);
    void failed(const std::string &account, const std::string &address);
    // Whether sign-ins from `address` have failed lately (it is not forgotten yet).
    bool hasRecentFailures(const std::string &address);
    // The standing of a sign-in for `account` from `address`.
    SignInStanding standing(const std::string &account, const std::string &address);
    void succeeded(const std::string &account, const std::string &address);
    // A sign-in for `account` from `address` was refused because the sign-in queue (or the
    // account's share of it) was full.
    void refusedBusy(const std::string &account, const std::string &address);

private:
    struct Record
    {
        int failures = 0;
        std::int64_t lastFailure = 0;
        std::int64_t notBefore = 0;
    };
    using Records = std::unordered_map<std::string, Record>;
    using Paces = std::unordered_map<std::string, RateLimiter>;

    std::int64_t _wait(Records &records, const std::string &key, std::int64_t now);
    // Counts a failure (a record forgotten since starts again); the record.
    Record &_count(Records &records, const std::string &key, std::int64_t now);
    void _fail(Records &records, const std::string &key, std::int64_t now, std::int64_t maxDelay);
    void _prune(Records &records, std::int64_t now);
    // The record of an account under attack (failures beyond the free ones, not forgotten).
    Record *_underAttack(const std::string &account, std::int64_t now);
    RateLimiter &_pace(Paces &paces, const std::string &key, int burst, std::int64_t intervalMs, std::int64_t now);

    const Clock &_clock;
    Settings _settings;
    Records _pairs;    // account + "\n" + address
    Records _addresses;
    Records _accounts; // notBefore: the account's next turn while under attack
    // Per account and address: the account's turn booked for an address told to wait.
    std::unordered_map<std::string, std::int64_t> _bookings;
    Paces _accountSuccesses;
    Paces _addressSuccesses;
    // Per account and address: the last success, while no failure followed it.
    std::unordered_map<std::string, std::int64_t> _known;
    // Per account and address: when a sign-in was last refused for a full queue.
    std::unordered_map<std::string, std::int64_t> _busy;
};

} // namespace veltrana::backend
