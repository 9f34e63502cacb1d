/*
 * Decides whether a password sign-in may be checked at once or has to wait, from what earlier
 * sign-ins left behind. A caller asks admit() before a check and reports the outcome through
 * failed() or succeeded(), or refusedBusy() when the queue had no room; those reports fill the
 * maps that admit() and standing() read. No timer runs: stale entries go when they are next looked
 * up or when a map reaches maxEntries. The maps have no lock, so the calls have to come from one
 * thread.
 */
#include "backend/server/sign_in_throttle.h"

#include "backend/engine/accounts/account_store.h"
#include "backend/server/front_budget.h"

#include <algorithm>

namespace veltrana::backend {

namespace {

// Without a separator, "ab" with "c" and "a" with "bc" would share one key.
std::string pairKey(const std::string &account, const std::string &address)
{
    return account + "\n" + address;
}

} // namespace

// The clock is held by reference and has to outlive this object; the settings are copied.
SignInThrottle::SignInThrottle(const Clock &clock, Settings settings) : _clock(clock), _settings(settings) {}

// Milliseconds until the key's notBefore, or 0 for an unknown key or one quiet for forgetAfterMs,
// whose record is dropped on the way.
std::int64_t SignInThrottle::_wait(Records &records, const std::string &key, std::int64_t now)
{
    auto it = records.find(key);
    if (it == records.end())
        return 0;
    if (now - it->second.lastFailure >= _settings.forgetAfterMs) {
        records.erase(it);
        return 0;
    }
    return std::max<std::int64_t>(0, it->second.notBefore - now);
}

SignInThrottle::Record &SignInThrottle::_count(Records &records, const std::string &key, std::int64_t now)
{
    // Pruning comes before the insertion, so it can't remove the record about to be returned; a
    // key already present adds nothing and needs no room.
    if (records.size() >= _settings.maxEntries && !records.contains(key))
        _prune(records, now);
    Record &record = records[key];
    if (record.failures > 0 && now - record.lastFailure >= _settings.forgetAfterMs)
        record = Record{};
    ++record.failures;
    record.lastFailure = now;
    return record;
}

// With the defaults, failures 1 to 3 cost nothing, the 4th waits 1000 ms, the 5th 2000 and the 9th
// 32000; the 10th reaches 64000 and is cut to 60000.
void SignInThrottle::_fail(Records &records, const std::string &key, std::int64_t now, std::int64_t maxDelay)
{
    Record &record = _count(records, key, now);
    const int over = record.failures - _settings.freeFailures;
    if (over <= 0)
        return;
    std::int64_t delay = _settings.firstDelayMs;
    // Stopping once maxDelay is reached keeps a long run of failures from overflowing the delay.
    for (int i = 1; i < over && delay < maxDelay; ++i)
        delay *= 2;
    // A later failure may lengthen a running wait but never shortens it.
    record.notBefore = std::max(record.notBefore, now + std::min(delay, maxDelay));
}

void SignInThrottle::_prune(Records &records, std::int64_t now)
{
    // Records whose wait is over go too, even recent ones. Those within the free failures have
    // notBefore 0, so their counts start again.
    std::erase_if(records, [&](const auto &entry) {
        return now - entry.second.lastFailure >= _settings.forgetAfterMs || entry.second.notBefore <= now;
    });
    if (records.size() >= _settings.maxEntries)
        records.clear(); // a flood of made-up names: start over rather than grow
}

SignInThrottle::Record *SignInThrottle::_underAttack(const std::string &account, std::int64_t now)
{
    auto it = _accounts.find(account);
    if (it == _accounts.end())
        return nullptr;
    if (now - it->second.lastFailure >= _settings.forgetAfterMs) {
        _accounts.erase(it);
        return nullptr;
    }
    return it->second.failures > _settings.freeFailures ? &it->second : nullptr;
}

RateLimiter &SignInThrottle::_pace(Paces &paces, const std::string &key, int burst, std::int64_t intervalMs,
                                   std::int64_t now)
{
    if (paces.size() >= _settings.maxEntries && !paces.contains(key)) {
        // A full limiter holds as much as a new one would, so dropping it changes no wait.
        std::erase_if(paces, [&](const auto &entry) { return entry.second.isFull(now); });
        if (paces.size() >= _settings.maxEntries)
            paces.clear();
    }
    // An existing limiter keeps its state. The interval becomes a rate per second: 200 ms gives 5,
    // 30000 ms gives about 0.033.
    return paces.try_emplace(key, 1000.0 / double(std::max<std::int64_t>(1, intervalMs)), double(burst)).first->second;
}

std::int64_t SignInThrottle::admit(const std::string &account, const std::string &peerAddress)
{
    const std::int64_t now = _clock.nowMillis();
    const std::string who = normalizeEmail(account);
    const std::string address = addressKey(peerAddress);
    const std::string pair = pairKey(who, address);
    if (const auto busy = _busy.find(pair); busy != _busy.end()) {
        // Told the queue was full a moment ago, and asking again already: as a failure would.
        if (now - busy->second < _settings.busyPauseMs)
            _fail(_addresses, address, now, _settings.maxAddressDelayMs);
        // The mark counts once, whether or not the pause had passed.
        _busy.erase(busy);
    }
    const std::int64_t failureWait = std::max(_wait(_pairs, pair, now), _wait(_addresses, address, now));
    if (failureWait > 0) {
        // Asking again before the wait is over costs the address.
        _fail(_addresses, address, now, _settings.maxAddressDelayMs);
        // Read again because the failure just counted may have moved notBefore: an address waiting
        // after its 4th failure now waits 2000 ms from this moment.
        return std::max(failureWait, _wait(_addresses, address, now));
    }
    std::int64_t wait = 0;
    // Only looks at the limiters; succeeded() takes the tokens, so a wrong password uses none.
    if (auto it = _accountSuccesses.find(who); it != _accountSuccesses.end())
        wait = std::max(wait, it->second.millisUntilToken(now));
    if (auto it = _addressSuccesses.find(address); it != _addressSuccesses.end())
        wait = std::max(wait, it->second.millisUntilToken(now));
    if (wait > 0)
        return wait;
    Record *attacked = _underAttack(who, now);
    if (!attacked)
        return 0;
    if (!hasRecentFailures(address)) {
        // An address without failures has its own turn: it takes the account's when that is
        // free, and is not held when it is not.
        if (attacked->notBefore <= now)
            attacked->notBefore = now + _settings.accountPaceMs;
        return 0;
    }
    // The account's turns go in the order addresses first asked.
    if (auto booking = _bookings.find(pair); booking != _bookings.end()) {
        // A booked turn stays open for two paces, 4000 ms by default. After that the request falls
        // through and is treated as a first one.
        if (now - booking->second > 2 * _settings.accountPaceMs) {
            _bookings.erase(booking); // missed: asks anew
        } else if (now < booking->second) {
            // The booking itself is kept, so asking early costs the address a failure but not its
            // place.
            _fail(_addresses, address, now, _settings.maxAddressDelayMs);
            return booking->second - now;
        } else {
            // notBefore stays as it is, because it was already moved past this turn when the turn
            // was booked.
            _bookings.erase(booking);
            return 0;
        }
    }
    if (attacked->notBefore > now) {
        if (_bookings.size() >= _settings.maxEntries)
            std::erase_if(_bookings, [&](const auto &entry) { return now - entry.second > 2 * _settings.accountPaceMs; });
        if (_bookings.size() >= _settings.maxEntries)
            return attacked->notBefore - now;
        // If the next turn is 500 ms away, this address gets 500 and notBefore moves to 2500 ms
        // from now, which is what the next address to ask is given.
        const std::int64_t turn = attacked->notBefore;
        _bookings[pair] = turn;
        attacked->notBefore = turn + _settings.accountPaceMs;
        return turn - now;
    }
    attacked->notBefore = now + _settings.accountPaceMs; // this check takes the account's turn
    return 0;
}

bool SignInThrottle::hasRecentFailures(const std::string &peerAddress)
{
    const std::string address = addressKey(peerAddress);
    auto it = _addresses.find(address);
    if (it == _addresses.end())
        return false;
    if (_clock.nowMillis() - it->second.lastFailure >= _settings.forgetAfterMs) {
        _addresses.erase(it);
        return false;
    }
    return it->second.failures > 0;
}

SignInStanding SignInThrottle::standing(const std::string &account, const std::string &peerAddress)
{
    // Checked first, so recent failures of the address outweigh an earlier success for this
    // account.
    if (hasRecentFailures(peerAddress))
        return SignInStanding::failing;
    const auto it = _known.find(pairKey(normalizeEmail(account), addressKey(peerAddress)));
    if (it != _known.end() && _clock.nowMillis() - it->second < _settings.knownAddressMs)
        return SignInStanding::known;
    return SignInStanding::fresh;
}

void SignInThrottle::failed(const std::string &account, const std::string &peerAddress)
{
    const std::int64_t now = _clock.nowMillis();
    const std::string who = normalizeEmail(account);
    const std::string address = addressKey(peerAddress);
    // One wrong password ends the known standing of this pair until its next success.
    _known.erase(pairKey(who, address));
    _fail(_pairs, pairKey(who, address), now, _settings.maxPairDelayMs);
    _fail(_addresses, address, now, _settings.maxAddressDelayMs);
    // The account's record counts failures from everywhere; its wait is the pace (admit).
    _count(_accounts, who, now);
}

// Only notes the time; admit() turns it into a failure if the same pair asks again within
// busyPauseMs.
void SignInThrottle::refusedBusy(const std::string &account, const std::string &peerAddress)
{
    const std::int64_t now = _clock.nowMillis();
    const std::string pair = pairKey(normalizeEmail(account), addressKey(peerAddress));
    if (_busy.size() >= _settings.maxEntries && !_busy.contains(pair)) {
        std::erase_if(_busy, [&](const auto &entry) { return now - entry.second >= _settings.busyPauseMs; });
        if (_busy.size() >= _settings.maxEntries)
            _busy.clear();
    }
    _busy[pair] = now;
}

void SignInThrottle::succeeded(const std::string &account, const std::string &peerAddress)
{
    const std::int64_t now = _clock.nowMillis();
    const std::string who = normalizeEmail(account);
    const std::string address = addressKey(peerAddress);
    // The address's own record stays: a success of one's own account does not wipe out
    // the failures of guessing others' from the same address.
    _pairs.erase(pairKey(who, address));
    if (_known.size() >= _settings.maxEntries && !_known.contains(pairKey(who, address))) {
        std::erase_if(_known, [&](const auto &entry) { return now - entry.second >= _settings.knownAddressMs; });
        // If every entry is still current, all are forgotten, and those addresses count as fresh
        // until they sign in again.
        if (_known.size() >= _settings.maxEntries)
            _known.clear();
    }
    _known[pairKey(who, address)] = now;
    // Each success takes a token from both the account and the address, and admit() then waits on
    // whichever needs longer to refill.
    _pace(_accountSuccesses, who, _settings.accountSuccessBurst, _settings.accountSuccessIntervalMs, now).tryTake(now);
    _pace(_addressSuccesses, address, _settings.addressSuccessBurst, _settings.addressSuccessIntervalMs, now)
        .tryTake(now);
}

} // namespace veltrana::backend
