#pragma once

// Where the App's shortest start is counted from.
//
// AuthStore's start lasts at least AuthStore::kMinimumInitTime. Counted from the store's
// creation, that second would only begin once every service has started; while a
// ShortestStartFrom lives, a store created then counts it from the instant given instead
// (when the App began to start its services), so that the services' start, the connection
// to the backend and the session restore all run within that second. The wait left is
// never longer than the whole of it, whatever the clock did meanwhile.
//
// Scopes nest; the innermost counts. Main thread only.

#include "lib/async/clock.h"

#include <optional>

namespace veltrana {

class ShortestStartFrom
{
public:
    explicit ShortestStartFrom(async::TimePoint began);
    ~ShortestStartFrom();
    ShortestStartFrom(const ShortestStartFrom &) = delete;
    ShortestStartFrom &operator=(const ShortestStartFrom &) = delete;

    // The instant of the innermost live scope, if any.
    static std::optional<async::TimePoint> current();

    // What is left of `shortest` at `now`, counted from current() (all of it without a scope).
    static async::Duration remaining(async::Duration shortest, async::TimePoint now);

private:
    std::optional<async::TimePoint> _outer;
};

} // namespace veltrana
