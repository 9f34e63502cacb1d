#pragma once

// What clients may make the network front spend, kept as one budget for each resource, each
// counted per connection, per address (addressKey(): an IPv6 /64 is one address), per account
// (once the connection has one) and in all, for connections with and without an identity
// alike:
//   bytes that arrive     (RateBudget)  the bytes of WebSocket messages, per second, counted
//                                       as they are read and before anything parses them
//   replies queued        (Tally)       bytes waiting to be written to a connection
//   unfinished messages   (Tally)       the pieces of a message that has not ended yet
//   bodies held           (Tally)       request bodies read whole into memory, as they arrive
//   connections           (connection_table.h)
// What a connection does over a bound is the front's to decide (network_front.h): it is not
// read from until it is back within it, or it is refused or closed. A bound of an address, an
// account or the total holds only the connections that take part in it (those holding some of
// the resource, or whose address has spent its own share), so that a crowd of others never
// holds up a connection that behaves.
//
// Thread rules: every class here is thread-safe; a Meter may be used from any thread, and
// lives as long as its holders (it gives its amount back when destroyed).

#include "backend/engine/accounts/clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veltrana::backend {

// The key an address is counted under: an IPv4 address as it is, an IPv6 address by its
// first 64 bits (one subscriber holds a whole /64), an IPv4-mapped IPv6 address as IPv4.
std::string addressKey(std::string_view address);

// Which of a resource's bounds is passed.
enum class BudgetBound { none, connection, address, account, total };

// Bounds of one resource; 0 leaves a bound out.
struct TallyLimits
{
    std::int64_t perConnectionSignedOut = 0;
    std::int64_t perConnection = 0; // with an identity
    std::int64_t perAddress = 0;
    std::int64_t perAccount = 0;
    std::int64_t total = 0;
};

// An amount held (bytes), counted per connection, address, account and in all.
class Tally
{
    struct State;

public:
    explicit Tally(TallyLimits limits);

    // One connection's share.
    class Meter
    {
    public:
        Meter(std::shared_ptr<State> state, const std::string &address);
        ~Meter();
        Meter(const Meter &) = delete;
        Meter &operator=(const Meter &) = delete;

        // Adds (or, negative, gives back) bytes.
        void add(std::int64_t bytes);
        std::int64_t own() const { return _own.load(std::memory_order_relaxed); }
        // The account the connection is signed in to; empty when signed out. Its amount moves along.
        void setAccount(const std::string &account);
        // The first bound the connection's amount (and `adding` more) passes; the bounds of
        // its address, account and the total count only while it holds some itself.
        BudgetBound over(std::int64_t adding = 0) const;

    private:
        std::shared_ptr<State> _state;
        mutable std::mutex _mutex; // the account's cell
        std::string _addressKey;
        std::string _accountKey;
        std::shared_ptr<std::atomic<std::int64_t>> _address;
        std::shared_ptr<std::atomic<std::int64_t>> _account;
        std::atomic<std::int64_t> _own{0};
        std::atomic<bool> _signedIn{false};
    };

    std::shared_ptr<Meter> meter(const std::string &address) const;
    std::int64_t total() const;
    // Addresses and accounts with a cell: those some meter holds.
    std::size_t keptCells() const;
    std::int64_t ofAddress(const std::string &address) const;
    const TallyLimits &limits() const;

private:
    std::shared_ptr<State> _state;
};

// Bytes per second and the burst a bucket may take at once; 0 bytes per second leaves it out.
struct RateLimit
{
    double bytesPerSecond = 0;
    double burst = 0;
};

struct RateLimits
{
    RateLimit perConnectionSignedOut;
    RateLimit perConnection;      // with an identity
    RateLimit perAddress;         // the bytes of the address's connections without an identity
    RateLimit perAccount;         // the bytes of the account's connections
    RateLimit totalSignedOut;     // the bytes of every connection without an identity
    RateLimit perAddressSignedIn; // the bytes of the address's connections with an identity
    RateLimit totalSignedIn;      // the bytes of every connection with an identity
};

// A bucket that may go into debt: a piece of a message is counted whole when it has arrived,
// and the connection is then not read from until the debt is paid back.
class DebtBucket
{
public:
    DebtBucket() = default;
    explicit DebtBucket(RateLimit limit) : _limit(limit), _level(limit.burst) {}

    void charge(double bytes, std::int64_t nowMillis);
    // Milliseconds until the bucket is out of debt; 0 when it is.
    std::int64_t millisUntilClear(std::int64_t nowMillis) const;
    bool full(std::int64_t nowMillis) const;
    bool active() const { return _limit.bytesPerSecond > 0; }
    // Changes the rate and burst from now on; what was spent stays spent.
    void retune(RateLimit limit, std::int64_t nowMillis);

private:
    double _levelAt(std::int64_t nowMillis) const;

    RateLimit _limit;
    double _level = 0;
    std::int64_t _last = -1;
};

// The bytes that arrive, per second. Each connection keeps its own bucket (Meter); those of
// addresses, accounts and the totals are kept here. Connections with and without an identity
// are counted apart, each kind per address and in all (and those with one per account too).
// A total holds only the connections whose address has sent more than the share kept for each
// address: a sixteenth of the total a second, at most a quarter of the address's own rate, and
// at most half the total divided among the addresses that sent, or asked to, within the last
// second. An address that sends little is read from however much a crowd of others
// sends, and the crowd together is held to the total whatever the number of its addresses:
// what the shares let through is half the total, however many they are.
class RateBudget
{
public:
    RateBudget(RateLimits limits, const Clock &clock);

    class Meter
    {
    public:
        Meter(RateBudget &budget, std::string address);
        // Counts bytes that have arrived; the milliseconds to wait before reading on (0: at once).
        std::int64_t charge(std::int64_t bytes);
        // The milliseconds to wait before reading on a piece of up to `piece` bytes. A
        // connection let go after a hold counts that piece at once against what it shares
        // with others (its address, account and the total; charge() settles the difference
        // once the piece has come): of many let go at the same moment, only as many read as
        // the budget allows, not every one of them at once.
        std::int64_t wait(std::int64_t piece);
        void setAccount(std::string account);

    private:
        std::int64_t _wait(std::int64_t now);
        void _chargeShared(double bytes, std::int64_t now);

        RateBudget &_budget;
        std::string _address;
        std::string _account;
        DebtBucket _own;
        bool _held = false;
        std::int64_t _counted = 0; // of the next piece, counted when let go
    };

    // Forgets the buckets of addresses and accounts that have nothing spent (full: one is made
    // again, full, when its owner next sends), and the addresses that have not sent lately.
    // Those of a wave of connections that came and went would otherwise stay, scattered over
    // the pages the connections used, until a thousand more had come. Answers how many
    // buckets are kept.
    std::size_t forgetSettled();

private:
    friend class Meter;
    DebtBucket &_bucket(std::unordered_map<std::string, DebtBucket> &map, const std::string &key, RateLimit limit,
                        std::int64_t now);
    // The share bucket of `address`, at the rate its kind's shares have now.
    DebtBucket &_share(bool signedIn, const std::string &address, std::int64_t now);

    RateLimits _limits;
    const Clock &_clock;
    std::mutex _mutex;
    std::unordered_map<std::string, DebtBucket> _addresses;
    std::unordered_map<std::string, DebtBucket> _signedInAddresses;
    std::unordered_map<std::string, DebtBucket> _accounts;
    // What each address has sent against the share kept for it, of each kind.
    std::unordered_map<std::string, DebtBucket> _signedOutShares;
    std::unordered_map<std::string, DebtBucket> _signedInShares;
    DebtBucket _totalSignedOut;
    DebtBucket _totalSignedIn;
    RateLimit _shareSignedOut; // the most a share may be
    RateLimit _shareSignedIn;
    // When each address of each kind last sent or asked to (those of the last second).
    std::unordered_map<std::string, std::int64_t> _signedOutSenders;
    std::unordered_map<std::string, std::int64_t> _signedInSenders;
    // The share of each kind now, and when the addresses sending lately were last counted.
    RateLimit _shareNowSignedOut;
    RateLimit _shareNowSignedIn;
    std::int64_t _sharesCounted = -1;
};

} // namespace veltrana::backend
