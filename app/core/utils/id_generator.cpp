#include "app/core/utils/id_generator.h"

#include "lib/async/clock.h"

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

namespace veltrana {

namespace {

// One generator for the process, seeded once from the system's entropy. (A generator
// per call seeded from the time repeats itself for calls close together.)
struct SharedEngine
{
    std::mutex mutex;
    std::mt19937_64 engine;

    SharedEngine()
    {
        std::random_device device;
        std::array<std::uint32_t, 8> seed{};
        for (auto &word : seed)
            word = device();
        std::seed_seq sequence(seed.begin(), seed.end());
        engine.seed(sequence);
    }
};

SharedEngine &sharedEngine()
{
    static SharedEngine instance;
    return instance;
}

} // namespace

std::string generateRandomString()
{
    static const std::size_t alphabetSize = std::strlen(kIdAlphabet);
    std::uniform_int_distribution<std::size_t> pick(0, alphabetSize - 1);
    std::string text(7, ' ');
    auto &shared = sharedEngine();
    std::lock_guard lock(shared.mutex);
    for (auto &c : text)
        c = kIdAlphabet[pick(shared.engine)];
    return text;
}

std::string generateId()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(async::clock().now().time_since_epoch());
    return generateRandomString() + std::to_string(ms.count());
}

} // namespace veltrana
