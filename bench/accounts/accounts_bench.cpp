// Costs of the account service: identity-token verification (every function call and
// every client request pays it) and password sign-in (Argon2id, meant to cost 50-250 ms).
// The cheapest hashing parameters run as the baseline of the sign-in figures.

#include "backend/engine/accounts/account_service.h"
#include "bench/support/google_benchmark_run.h"

#include <benchmark/benchmark.h>

namespace veltrana::backend {
namespace {

constexpr const char *kPassword = "benchmark password";

// An in-memory account store with one user, built afresh by each benchmark before its timed loop,
// so that creating the user stays out of the figures. The members' order matters: `service` is
// built from `*store` and `clock`, so both must be declared before it, and they are destroyed
// after it.
struct Setup
{
    explicit Setup(PasswordHashParams params)
        : store(openSqliteAccountStore(":memory:"))
        , service(*store, TokenSigner(SigningKey::generate()), clock, {params, 3600, 8})
    {
        NewUser user;
        user.email = "bench@example.com";
        user.password = kPassword;
        user.claims.roles = std::vector<std::string>{"admin", "owner"};
        service.createUser(user);
    }
    SystemClock clock;
    std::unique_ptr<AccountStore> store;
    AccountService service;
};

void BM_VerifyIdToken(benchmark::State &state)
{
    Setup setup(PasswordHashParams::cheapest());
    // Signing in once outside the loop leaves only the verification of this one token in the
    // timing; the cheapest parameters just shorten the preparation.
    const std::string token = setup.service.signInWithPassword("bench@example.com", kPassword).idToken;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.service.verifyIdToken(token));
}
BENCHMARK(BM_VerifyIdToken);

void BM_VerifyIdTokenAndAccount(benchmark::State &state)
{
    Setup setup(PasswordHashParams::cheapest());
    const std::string token = setup.service.signInWithPassword("bench@example.com", kPassword).idToken;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.service.verifyIdTokenAndAccount(token));
}
BENCHMARK(BM_VerifyIdTokenAndAccount);

void BM_SignInCheapestBaseline(benchmark::State &state)
{
    Setup setup(PasswordHashParams::cheapest());
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.service.signInWithPassword("bench@example.com", kPassword));
}
BENCHMARK(BM_SignInCheapestBaseline)->Unit(benchmark::kMillisecond);

// args: opsLimit, memory in MiB; the first is the default of PasswordHashParams.
void BM_SignIn(benchmark::State &state)
{
    // The shift turns MiB into bytes: 64 becomes 67,108,864.
    PasswordHashParams params{std::uint64_t(state.range(0)), std::size_t(state.range(1)) << 20};
    Setup setup(params);
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.service.signInWithPassword("bench@example.com", kPassword));
    // Compared with the defaults rather than with fixed numbers, so the label follows
    // PasswordHashParams if its defaults change. Both values must match: {3, 64} differs from {2,
    // 64} in opsLimit alone and cannot share its label.
    state.SetLabel(params.opsLimit == PasswordHashParams{}.opsLimit
                           && params.memLimitBytes == PasswordHashParams{}.memLimitBytes
                       ? "default"
                       : "");
}
// The first three runs raise opsLimit at 64 MiB; the last doubles the memory at opsLimit 2, so
// each cost can be read separately. Five fixed iterations bound the time spent on these slow
// hashes.
BENCHMARK(BM_SignIn)
    ->Args({2, 64})
    ->Args({3, 64})
    ->Args({4, 64})
    ->Args({2, 128})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace veltrana::backend

int main(int argc, char **argv)
{
    // Initialize takes the library's own flags out of argc and argv, so it comes before the runner
    // sees them.
    benchmark::Initialize(&argc, argv);
    return veltrana::bench::runGoogleBenchmarks("accounts_bench", argc, argv);
}
