#include "backend/server/sign_in_worker.h"

#include "backend/common/errors.h"
#include "backend/engine/accounts/account_store.h"
#include "backend/engine/accounts/data_folder.h"
#include "backend/server/front_budget.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace veltrana::backend {

struct SignInWorker::State
{
    struct Job
    {
        std::uint64_t connection = 0;
        std::string address;
        std::string account; // the e-mail as compared (normalizeEmail)
        std::string email;
        std::string password;
        Done done;
    };

    mutable std::mutex mutex;
    std::condition_variable wake;
    Limits limits;
    bool stopping = false;
    bool paused = false;
    int queued = 0;
    // One lane per standing (indexed by it): the known one first, the other two in turn.
    struct Lane
    {
        std::map<std::string, std::deque<Job>> byAddress;
        std::deque<std::string> turns; // addresses with waiting work, in turn order
        std::string lastAccount;       // the account of the check last run from here
    };
    static constexpr int kFailing = int(SignInStanding::failing);
    static constexpr int kFresh = int(SignInStanding::fresh);
    static constexpr int kKnown = int(SignInStanding::known);
    Lane lanes[3];
    // The order of the lanes' turns; `turn` is where it stands.
    static constexpr int kTurns[4] = {kKnown, kFresh, kKnown, kFailing};
    int turn = 0;

    // The lane whose check runs next (one has work): the next in the turns that has some.
    int nextLane()
    {
        for (int step = 0; step < 4; ++step) {
            const int lane = kTurns[turn];
            turn = (turn + 1) % 4;
            if (!lanes[lane].turns.empty())
                return lane;
        }
        return kKnown; // unreachable while a check waits
    }
    std::unordered_map<std::uint64_t, int> perConnection; // waiting or running
    std::unordered_map<std::string, int> perAccount;      // waiting

    // A check leaves the queue (run, made room for, or cancelled).
    void left(const Job &job)
    {
        --queued;
        if (auto it = perAccount.find(job.account); it != perAccount.end() && --it->second <= 0)
            perAccount.erase(it);
    }
    // Takes out the newest check of `address` in `lane`; the lane forgets an address left
    // with none.
    Job takeNewest(Lane &lane, std::map<std::string, std::deque<Job>>::iterator from)
    {
        Job job = std::move(from->second.back());
        from->second.pop_back();
        if (from->second.empty()) {
            std::erase(lane.turns, from->first);
            lane.byAddress.erase(from);
        }
        left(job);
        if (auto it = perConnection.find(job.connection); it != perConnection.end() && --it->second <= 0)
            perConnection.erase(it);
        return job;
    }

    std::unique_ptr<AccountStore> store;
    std::unique_ptr<AccountService> service;
    QObject *engine = nullptr; // context on the engine thread for the answers
    std::thread thread;

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || (!paused && queued > 0); });
                if (stopping)
                    return;
                Lane &lane = lanes[nextLane()];
                // Accounts take turns too: the first address in turn whose next check is for
                // another account than the last one run here goes first, so that one account's
                // checks from many addresses hold another's for one check at most.
                auto next = lane.turns.begin();
                for (auto it = lane.turns.begin(); it != lane.turns.end(); ++it) {
                    if (lane.byAddress[*it].front().account != lane.lastAccount) {
                        next = it;
                        break;
                    }
                }
                const std::string address = *next;
                lane.turns.erase(next);
                auto &jobs = lane.byAddress[address];
                job = std::move(jobs.front());
                jobs.pop_front();
                lane.lastAccount = job.account;
                left(job);
                if (jobs.empty())
                    lane.byAddress.erase(address);
                else
                    lane.turns.push_back(address); // the next one from here waits its turn
            }
            std::optional<SignInResult> result;
            std::exception_ptr error;
            try {
                result = service->signInWithPassword(job.email, job.password);
            } catch (...) {
                error = std::current_exception();
            }
            std::fill(job.password.begin(), job.password.end(), '\0');
            QMetaObject::invokeMethod(
                engine,
                [this, connection = job.connection, done = std::move(job.done), result = std::move(result), error]() {
                    {
                        std::lock_guard lock(mutex);
                        auto it = perConnection.find(connection);
                        if (it == perConnection.end())
                            return; // cancelled while it ran
                        if (--it->second <= 0)
                            perConnection.erase(it);
                    }
                    done(result, error);
                },
                Qt::QueuedConnection);
        }
    }
};

SignInWorker::SignInWorker(const StorageLocation &location, const Clock &clock, AccountServiceOptions options,
                           Limits limits)
    : _state(std::make_shared<State>())
{
    _state->limits = limits;
    _state->store = openAccountStore(location);
    _state->service = std::make_unique<AccountService>(
        *_state->store, TokenSigner(SigningKey::loadOrCreate(signingKeyPath(location.dataFolder))), clock, options);
    _state->engine = new QObject;
    _state->thread = std::thread([state = _state.get()] { state->run(); });
}

SignInWorker::~SignInWorker()
{
    {
        std::lock_guard lock(_state->mutex);
        _state->stopping = true;
    }
    _state->wake.notify_all();
    _state->thread.join();
    // Answers still queued on the engine's event loop go with their context.
    delete _state->engine;
    _state->service.reset();
    _state->store.reset();
}

void SignInWorker::setLimits(Limits limits)
{
    std::lock_guard lock(_state->mutex);
    _state->limits = limits;
}

void SignInWorker::submit(std::uint64_t connection, const std::string &peerAddress, std::string email,
                          std::string password, Done done, SignInStanding standing)
{
    const std::string address = addressKey(peerAddress);
    const std::string account = normalizeEmail(email);
    const auto busy = [] {
        return BackendError(ErrorCode::ResourceExhausted, "Too many sign-ins waiting; try again in a moment");
    };
    std::optional<State::Job> displaced;
    {
        std::lock_guard lock(_state->mutex);
        State::Lane &lane = _state->lanes[int(standing)];
        auto &deque = lane.byAddress[address];
        const auto refuse = [&] {
            if (deque.empty())
                lane.byAddress.erase(address);
            throw busy();
        };
        if (_state->perConnection.contains(connection) || int(deque.size()) >= _state->limits.maxQueuedPerAddress)
            refuse();
        if (const auto waiting = _state->perAccount.find(account);
            waiting != _state->perAccount.end() && waiting->second >= _state->limits.maxQueuedPerAccount) {
            // The account's share is full: a check takes the place of that account's newest one
            // from a lane served after its own (with failures, then without), as in a full queue;
            // one from an address with failures is refused.
            for (const int from : {State::kFailing, State::kFresh}) {
                if (from >= int(standing))
                    break;
                State::Lane &other = _state->lanes[from];
                for (auto it = other.byAddress.begin(); it != other.byAddress.end(); ++it) {
                    if (!it->second.empty() && it->second.back().account == account) {
                        displaced = _state->takeNewest(other, it); // `it` is gone now
                        break;
                    }
                }
                if (displaced)
                    break;
            }
            if (!displaced)
                refuse();
        }
        if (!displaced && _state->queued >= _state->limits.maxQueued) {
            // A full queue still takes an address that has less waiting than the busiest one:
            // that one's newest check makes room, so a few addresses cannot keep out the rest.
            // A check takes the room of a lane served after its own first (one with failures,
            // then one without), and is never made room for one of such a lane.
            const auto busiestOf = [](auto &byAddress) {
                return std::max_element(byAddress.begin(), byAddress.end(),
                                        [](const auto &a, const auto &b) { return a.second.size() < b.second.size(); });
            };
            auto from = &lane;
            for (const int after : {State::kFailing, State::kFresh}) {
                if (after < int(standing) && !_state->lanes[after].byAddress.empty()) {
                    from = &_state->lanes[after];
                    break;
                }
            }
            auto busiest = busiestOf(from->byAddress);
            if (from == &lane && (busiest == lane.byAddress.end() || busiest->second.size() <= deque.size() + 1))
                refuse();
            displaced = _state->takeNewest(*from, busiest);
        }
        if (deque.empty())
            lane.turns.push_back(address);
        deque.push_back(State::Job{connection, address, account, std::move(email), std::move(password), std::move(done)});
        ++_state->queued;
        ++_state->perConnection[connection];
        ++_state->perAccount[account];
    }
    _state->wake.notify_one();
    if (displaced) {
        std::fill(displaced->password.begin(), displaced->password.end(), '\0');
        // Answered from the event loop, as a check's answer is, never from inside submit().
        QMetaObject::invokeMethod(
            _state->engine,
            [done = std::move(displaced->done), error = std::make_exception_ptr(busy())] { done(std::nullopt, error); },
            Qt::QueuedConnection);
    }
}

void SignInWorker::cancel(std::uint64_t connection)
{
    std::lock_guard lock(_state->mutex);
    if (_state->perConnection.erase(connection) == 0)
        return;
    for (auto &lane : _state->lanes) {
        for (auto it = lane.byAddress.begin(); it != lane.byAddress.end();) {
            auto &jobs = it->second;
            for (auto job = jobs.begin(); job != jobs.end();) {
                if (job->connection == connection) {
                    _state->left(*job);
                    job = jobs.erase(job);
                } else {
                    ++job;
                }
            }
            if (jobs.empty()) {
                std::erase(lane.turns, it->first);
                it = lane.byAddress.erase(it);
            } else {
                ++it;
            }
        }
    }
}

int SignInWorker::queued() const
{
    std::lock_guard lock(_state->mutex);
    return _state->queued;
}

void SignInWorker::pause(bool paused)
{
    {
        std::lock_guard lock(_state->mutex);
        _state->paused = paused;
    }
    _state->wake.notify_all();
}

} // namespace veltrana::backend
