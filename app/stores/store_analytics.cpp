/*
 * Passes store reports straight through to one replaceable process-wide function, in the caller's
 * own call.
 */
#include "app/stores/store_analytics.h"

namespace veltrana {

namespace {

StoreAnalytics::Sink &sink()
{
    // Built on first use, so it is ready even for a call made during static initialization.
    static StoreAnalytics::Sink instance;
    return instance;
}

} // namespace

void StoreAnalytics::setSink(Sink newSink)
{
    sink() = std::move(newSink);
}

void StoreAnalytics::track(const std::string &storeName, const std::string &actionName,
                           const AnalyticsExtras &extras) noexcept
{
    try {
        // An empty sink tests false, and the report is dropped without being kept for later.
        if (auto &s = sink())
            s(storeName, actionName, extras);
    } catch (...) {
        // Analytics must never disturb the store that reports.
    }
}

} // namespace veltrana
