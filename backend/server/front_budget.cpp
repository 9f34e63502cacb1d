#include "backend/server/front_budget.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace veltrana::backend {

std::string addressKey(std::string_view address)
{
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    if (ec || !parsed.is_v6())
        return std::string(address);
    const auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

// ---- Tally ------------------------------------------------------------------------------------

namespace {

using BudgetCell = std::atomic<std::int64_t>;
using BudgetCells = std::unordered_map<std::string, std::weak_ptr<BudgetCell>>;

// The cell of `key`, made when missing (it goes with its last holder: releaseBudgetCell).
std::shared_ptr<BudgetCell> budgetCellOf(BudgetCells &cells, const std::string &key)
{
    if (auto it = cells.find(key); it != cells.end())
        if (auto cell = it->second.lock())
            return cell;
    auto cell = std::make_shared<BudgetCell>(0);
    cells[key] = cell;
    return cell;
}

// Lets go of a meter's hold on the cell of `key`; the last holder takes the entry with it.
// Entries kept after their address or account has left would stay scattered over the pages
// their connections used, and the heap could not give those pages back. Under the mutex
// that guards `cells` (a hold is only ever taken under it).
void releaseBudgetCell(BudgetCells &cells, const std::string &key, std::shared_ptr<BudgetCell> &cell)
{
    if (cell && cell.use_count() == 1) {
        if (auto it = cells.find(key); it != cells.end() && it->second.lock() == cell)
            cells.erase(it);
    }
    cell.reset();
}

bool passesBound(std::int64_t amount, std::int64_t bound)
{
    return bound > 0 && amount > bound;
}

} // namespace

struct Tally::State
{
    explicit State(TallyLimits l) : limits(l) {}
    TallyLimits limits;
    std::atomic<std::int64_t> total{0};
    std::mutex mutex;
    BudgetCells addresses;
    BudgetCells accounts;
};

Tally::Tally(TallyLimits limits) : _state(std::make_shared<State>(limits)) {}

std::shared_ptr<Tally::Meter> Tally::meter(const std::string &address) const
{
    return std::make_shared<Meter>(_state, address);
}

std::int64_t Tally::total() const
{
    return _state->total.load(std::memory_order_relaxed);
}

std::int64_t Tally::ofAddress(const std::string &address) const
{
    std::lock_guard lock(_state->mutex);
    const auto it = _state->addresses.find(addressKey(address));
    if (it == _state->addresses.end())
        return 0;
    const auto cell = it->second.lock();
    return cell ? cell->load() : 0;
}

std::size_t Tally::keptCells() const
{
    std::lock_guard lock(_state->mutex);
    return _state->addresses.size() + _state->accounts.size();
}

const TallyLimits &Tally::limits() const
{
    return _state->limits;
}

Tally::Meter::Meter(std::shared_ptr<State> state, const std::string &address)
    : _state(std::move(state)), _addressKey(addressKey(address))
{
    std::lock_guard lock(_state->mutex);
    _address = budgetCellOf(_state->addresses, _addressKey);
}

Tally::Meter::~Meter()
{
    add(-own());
    std::lock_guard lock(_state->mutex);
    releaseBudgetCell(_state->addresses, _addressKey, _address);
    releaseBudgetCell(_state->accounts, _accountKey, _account);
}

void Tally::Meter::add(std::int64_t bytes)
{
    if (bytes == 0)
        return;
    std::lock_guard lock(_mutex);
    _own.fetch_add(bytes, std::memory_order_relaxed);
    _address->fetch_add(bytes, std::memory_order_relaxed);
    if (_account)
        _account->fetch_add(bytes, std::memory_order_relaxed);
    _state->total.fetch_add(bytes, std::memory_order_relaxed);
}

void Tally::Meter::setAccount(const std::string &account)
{
    std::shared_ptr<BudgetCell> cell;
    if (!account.empty()) {
        std::lock_guard lock(_state->mutex);
        cell = budgetCellOf(_state->accounts, account);
    }
    std::shared_ptr<BudgetCell> left;
    std::string leftKey;
    {
        std::lock_guard lock(_mutex);
        const std::int64_t held = own();
        if (_account)
            _account->fetch_sub(held, std::memory_order_relaxed);
        left = std::exchange(_account, std::move(cell));
        leftKey = std::exchange(_accountKey, account);
        if (_account)
            _account->fetch_add(held, std::memory_order_relaxed);
        _signedIn = !account.empty();
    }
    std::lock_guard lock(_state->mutex);
    releaseBudgetCell(_state->accounts, leftKey, left);
}

BudgetBound Tally::Meter::over(std::int64_t adding) const
{
    const TallyLimits &limits = _state->limits;
    const std::int64_t mine = own() + adding;
    if (passesBound(mine, _signedIn ? limits.perConnection : limits.perConnectionSignedOut))
        return BudgetBound::connection;
    if (mine <= 0)
        return BudgetBound::none;
    std::lock_guard lock(_mutex);
    if (passesBound(_address->load(std::memory_order_relaxed) + adding, limits.perAddress))
        return BudgetBound::address;
    if (_account && passesBound(_account->load(std::memory_order_relaxed) + adding, limits.perAccount))
        return BudgetBound::account;
    if (passesBound(_state->total.load(std::memory_order_relaxed) + adding, limits.total))
        return BudgetBound::total;
    return BudgetBound::none;
}

// ---- rates ------------------------------------------------------------------------------------

double DebtBucket::_levelAt(std::int64_t nowMillis) const
{
    if (_last >= 0 && nowMillis > _last)
        return std::min(_limit.burst, _level + double(nowMillis - _last) * _limit.bytesPerSecond / 1000.0);
    return _level;
}

void DebtBucket::charge(double bytes, std::int64_t nowMillis)
{
    if (!active())
        return;
    _level = std::min(_limit.burst, _levelAt(nowMillis) - bytes); // bytes < 0 gives back
    _last = std::max(_last, nowMillis);
}

std::int64_t DebtBucket::millisUntilClear(std::int64_t nowMillis) const
{
    if (!active())
        return 0;
    const double level = _levelAt(nowMillis);
    if (level >= 0)
        return 0;
    return std::max<std::int64_t>(1, std::int64_t(std::ceil(-level * 1000.0 / _limit.bytesPerSecond)));
}

void DebtBucket::retune(RateLimit limit, std::int64_t nowMillis)
{
    if (limit.bytesPerSecond == _limit.bytesPerSecond && limit.burst == _limit.burst)
        return;
    if (active()) {
        _level = _levelAt(nowMillis);
        _last = std::max(_last, nowMillis);
    } else {
        _level = limit.burst;
    }
    _limit = limit;
    _level = std::min(_level, _limit.burst);
}

bool DebtBucket::full(std::int64_t nowMillis) const
{
    return !active() || _levelAt(nowMillis) >= _limit.burst;
}

namespace {

// What an address may send without the total holding it: a sixteenth of the total a second,
// at most a quarter of the address's own rate, and twice that at once.
RateLimit shareKeptFor(const RateLimit &perAddress, const RateLimit &total)
{
    if (total.bytesPerSecond <= 0)
        return {};
    double rate = total.bytesPerSecond / 16;
    if (perAddress.bytesPerSecond > 0)
        rate = std::min(rate, perAddress.bytesPerSecond / 4);
    return RateLimit{rate, 2 * rate};
}

// How often the addresses sending lately are counted again, and how late is lately.
constexpr std::int64_t kShareRecountMillis = 100;
constexpr std::int64_t kSendersWindowMillis = 1000;

} // namespace

RateBudget::RateBudget(RateLimits limits, const Clock &clock)
    : _limits(limits)
    , _clock(clock)
    , _totalSignedOut(limits.totalSignedOut)
    , _totalSignedIn(limits.totalSignedIn)
    , _shareSignedOut(shareKeptFor(limits.perAddress, limits.totalSignedOut))
    , _shareSignedIn(shareKeptFor(limits.perAddressSignedIn, limits.totalSignedIn))
{
}

DebtBucket &RateBudget::_bucket(std::unordered_map<std::string, DebtBucket> &map, const std::string &key,
                                RateLimit limit, std::int64_t now)
{
    if (map.size() >= 1024 && !map.contains(key) && map.bucket_count() <= map.size())
        std::erase_if(map, [now](const auto &entry) { return entry.second.full(now); });
    return map.try_emplace(key, limit).first->second;
}

DebtBucket &RateBudget::_share(bool signedIn, const std::string &address, std::int64_t now)
{
    if (_sharesCounted < 0 || now - _sharesCounted >= kShareRecountMillis || now < _sharesCounted) {
        _sharesCounted = now;
        // The addresses that sent or asked to within the last second share half the total. A full share
        // goes too (it is made again, full, when its address sends), so that neither map
        // keeps addresses that have left.
        const auto recount = [now](std::unordered_map<std::string, DebtBucket> &shares,
                                   std::unordered_map<std::string, std::int64_t> &senders, const RateLimit &most,
                                   const RateLimit &total) {
            std::erase_if(shares, [now](const auto &entry) { return entry.second.full(now); });
            std::erase_if(senders, [now](const auto &entry) { return now - entry.second >= kSendersWindowMillis; });
            if (most.bytesPerSecond <= 0)
                return most;
            const double rate = std::min(most.bytesPerSecond,
                                         total.bytesPerSecond / 2 / double(std::max<std::size_t>(1, senders.size())));
            return RateLimit{rate, 2 * rate};
        };
        _shareNowSignedOut = recount(_signedOutShares, _signedOutSenders, _shareSignedOut, _limits.totalSignedOut);
        _shareNowSignedIn = recount(_signedInShares, _signedInSenders, _shareSignedIn, _limits.totalSignedIn);
    }
    // An address that asks to read counts as sending, held or not: one held for long would
    // otherwise drop out of the count, and the shares of those left would grow with it.
    (signedIn ? _signedInSenders : _signedOutSenders)[address] = now;
    const RateLimit &limit = signedIn ? _shareNowSignedIn : _shareNowSignedOut;
    DebtBucket &share = _bucket(signedIn ? _signedInShares : _signedOutShares, address, limit, now);
    share.retune(limit, now);
    return share;
}

std::size_t RateBudget::forgetSettled()
{
    const std::int64_t now = _clock.nowMillis();
    std::lock_guard lock(_mutex);
    std::size_t kept = 0;
    for (auto *map : {&_addresses, &_signedInAddresses, &_accounts, &_signedOutShares, &_signedInShares}) {
        std::erase_if(*map, [now](const auto &entry) { return entry.second.full(now); });
        kept += map->size();
        if (map->empty())
            *map = {}; // and its buckets' array
    }
    for (auto *senders : {&_signedOutSenders, &_signedInSenders}) {
        std::erase_if(*senders, [now](const auto &entry) { return now - entry.second >= kSendersWindowMillis; });
        if (senders->empty())
            *senders = {};
    }
    return kept;
}

RateBudget::Meter::Meter(RateBudget &budget, std::string address)
    : _budget(budget), _address(addressKey(address)), _own(budget._limits.perConnectionSignedOut)
{
}

void RateBudget::Meter::setAccount(std::string account)
{
    if (account == _account)
        return;
    _account = std::move(account);
    _held = false;
    _counted = 0;
    _own = DebtBucket(_account.empty() ? _budget._limits.perConnectionSignedOut : _budget._limits.perConnection);
}

std::int64_t RateBudget::Meter::charge(std::int64_t bytes)
{
    const std::int64_t now = _budget._clock.nowMillis();
    _own.charge(double(bytes), now);
    std::lock_guard lock(_budget._mutex);
    _chargeShared(double(bytes - std::exchange(_counted, 0)), now);
    return _wait(now);
}

void RateBudget::Meter::_chargeShared(double bytes, std::int64_t now)
{
    const RateLimits &limits = _budget._limits;
    if (_account.empty()) {
        _budget._bucket(_budget._addresses, _address, limits.perAddress, now).charge(bytes, now);
        _budget._share(false, _address, now).charge(bytes, now);
        _budget._totalSignedOut.charge(bytes, now);
    } else {
        _budget._bucket(_budget._accounts, _account, limits.perAccount, now).charge(bytes, now);
        _budget._bucket(_budget._signedInAddresses, _address, limits.perAddressSignedIn, now).charge(bytes, now);
        _budget._share(true, _address, now).charge(bytes, now);
        _budget._totalSignedIn.charge(bytes, now);
    }
}

std::int64_t RateBudget::Meter::wait(std::int64_t piece)
{
    const std::int64_t now = _budget._clock.nowMillis();
    std::lock_guard lock(_budget._mutex);
    const std::int64_t wait = _wait(now);
    if (wait > 0) {
        _held = true;
    } else if (_held) {
        // Let go: the piece counts before it is read, so that the next one waiting sees it.
        _held = false;
        _chargeShared(double(piece), now);
        _counted += piece;
    }
    return wait;
}

std::int64_t RateBudget::Meter::_wait(std::int64_t now)
{
    std::int64_t wait = _own.millisUntilClear(now);
    const RateLimits &limits = _budget._limits;
    const bool signedIn = !_account.empty();
    if (signedIn)
        wait = std::max(wait, _budget._bucket(_budget._accounts, _account, limits.perAccount, now).millisUntilClear(now));
    const DebtBucket &address = signedIn
                                    ? _budget._bucket(_budget._signedInAddresses, _address, limits.perAddressSignedIn, now)
                                    : _budget._bucket(_budget._addresses, _address, limits.perAddress, now);
    wait = std::max(wait, address.millisUntilClear(now));
    // The total holds only the addresses that have sent more than the share kept for each: one
    // that sends little is read from at once, and the others share what the total leaves (an
    // address's own bucket refills at its own rate, so it cannot be what tells them apart).
    const DebtBucket &share = _budget._share(signedIn, _address, now);
    if (share.millisUntilClear(now) > 0)
        wait = std::max(wait, (signedIn ? _budget._totalSignedIn : _budget._totalSignedOut).millisUntilClear(now));
    return wait;
}

} // namespace veltrana::backend
