#include "backend/server/sign_in_throttle.h"

#include "backend/engine/accounts/account_store.h"

#include <algorithm>

namespace veltrana::backend {

SignInThrottle::SignInThrottle(const Clock &clock, Settings settings) : _clock(clock), _settings(settings) {}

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

void SignInThrottle::_fail(Records &records, const std::string &key, std::int64_t now, std::int64_t maxDelay)
{
    if (records.size() >= _settings.maxEntries && !records.contains(key))
        _prune(records, now);
    Record &record = records[key];
    if (record.failures > 0 && now - record.lastFailure >= _settings.forgetAfterMs)
        record = Record{};
    ++record.failures;
    record.lastFailure = now;
    const int over = record.failures - _settings.freeFailures;
    if (over <= 0)
        return;
    std::int64_t delay = _settings.firstDelayMs;
    for (int i = 1; i < over && delay < maxDelay; ++i)
        delay *= 2;
    record.notBefore = now + std::min(delay, maxDelay);
}

void SignInThrottle::_prune(Records &records, std::int64_t now)
{
    std::erase_if(records, [&](const auto &entry) {
        return now - entry.second.lastFailure >= _settings.forgetAfterMs || entry.second.notBefore <= now;
    });
    if (records.size() >= _settings.maxEntries)
        records.clear(); // a flood of made-up names: start over rather than grow
}

std::int64_t SignInThrottle::waitMillis(const std::string &account, const std::string &address)
{
    const std::int64_t now = _clock.nowMillis();
    return std::max(_wait(_accounts, normalizeEmail(account), now), _wait(_addresses, address, now));
}

void SignInThrottle::failed(const std::string &account, const std::string &address)
{
    const std::int64_t now = _clock.nowMillis();
    _fail(_accounts, normalizeEmail(account), now, _settings.maxAccountDelayMs);
    _fail(_addresses, address, now, _settings.maxAddressDelayMs);
}

void SignInThrottle::succeeded(const std::string &account, const std::string &address)
{
    _accounts.erase(normalizeEmail(account));
    _addresses.erase(address);
}

} // namespace veltrana::backend
