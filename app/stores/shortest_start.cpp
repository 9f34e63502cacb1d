/*
 * Keeps one process-wide start instant that scopes replace and put back, and works out from it how
 * much of a minimum wait is left.
 */
#include "app/stores/shortest_start.h"

#include <algorithm>

namespace veltrana {

namespace {

std::optional<async::TimePoint> &innermostShortestStart()
{
    static std::optional<async::TimePoint> began;
    return began;
}

} // namespace

ShortestStartFrom::ShortestStartFrom(async::TimePoint began) : _outer(innermostShortestStart())
{
    innermostShortestStart() = began;
}

ShortestStartFrom::~ShortestStartFrom()
{
    // Scopes must end in reverse order of creation, or an outdated instant comes back.
    innermostShortestStart() = _outer;
}

std::optional<async::TimePoint> ShortestStartFrom::current()
{
    return innermostShortestStart();
}

async::Duration ShortestStartFrom::remaining(async::Duration shortest, async::TimePoint now)
{
    const auto began = current();
    if (!began)
        return shortest;
    const auto passed = std::chrono::duration_cast<async::Duration>(now - *began);
    // With shortest 1000, 300 passed leaves 700, 1200 passed leaves zero, and a clock 50 behind
    // began still gives 1000. shortest must not be negative, since std::clamp needs ordered
    // bounds.
    return std::clamp(shortest - passed, async::Duration::zero(), shortest);
}

} // namespace veltrana
