#pragma once

// An analytics service that records every event that reaches it (its properties plus
// "event", the event's name) and fails when told to. Events are sent in the background:
// let the event loop run before looking.

#include "app/core/analytics/analytics_service.h"

#include <QVariantMap>

#include <stdexcept>
#include <vector>

namespace veltrana::test {

class RecordingStoreAnalytics final : public AnalyticsService
{
public:
    RecordingStoreAnalytics() : AnalyticsService({}, {}) {}
    std::vector<QVariantMap> tracked;
    bool fail = false;

    QCoro::Task<bool> identify(QString) override { co_return true; }
    QCoro::Task<bool> reset() override { co_return true; }
    QCoro::Task<bool> setUserProperties(QVariantMap) override { co_return true; }

protected:
    QCoro::Task<bool> executeTrack(const AnalyticsEvent &event) override
    {
        tracked.push_back(event.properties());
        tracked.back().insert("event", event.name());
        if (fail)
            throw std::runtime_error("analytics down");
        co_return true;
    }
};

} // namespace veltrana::test
