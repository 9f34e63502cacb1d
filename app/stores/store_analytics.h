#pragma once

// How stores report their actions to analytics (mobxTrack).
//
// A store hands the action's name and a few small facts (booleans, counts, enumeration
// names; never text the user typed) to the process-wide sink. Until the analytics
// service installs its sink, reports go nowhere. Reporting never blocks and never fails
// the reporting store: an exception from the sink is swallowed.
//
// Thread rules: main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace veltrana {

// One fact of an analytics report; monostate stands for null (dropped by the service).
using AnalyticsValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

// The facts of one report, in the order given.
using AnalyticsExtras = std::vector<std::pair<std::string, AnalyticsValue>>;

class StoreAnalytics
{
public:
    // storeName is the store's public class name ("WorkspaceStore").
    using Sink = std::function<void(const std::string &storeName, const std::string &actionName,
                                    const AnalyticsExtras &extras)>;

    // Installs the process-wide sink; an empty sink restores the no-op default.
    static void setSink(Sink sink);

    // Hands one report to the sink. Never throws.
    static void track(const std::string &storeName, const std::string &actionName,
                      const AnalyticsExtras &extras = {}) noexcept;
};

} // namespace veltrana
