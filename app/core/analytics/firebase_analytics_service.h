#pragma once

// The analytics sink on the backend's analytics client.
//
// executeTrack drops null properties, turns every value into a number or a text (lists
// joined with ", ", enumerations by name, anything else by its text form), replaces
// blanks and "-" in the name with "_" and logs the event. setUserProperties sets the
// user property "userId" first (a text, or nothing, which clears it), then every other entry under
// its key cut to 23 characters, with the value's text form ("null" for null).
// Client failures of identify, reset and setUserProperties reach the caller (the
// fan-out service catches them); tracking failures are logged by maybeTrack.

#include "app/core/analytics/analytics_service.h"

#include "backend/client/analytics.h"

#include <memory>

namespace veltrana {

class FirebaseAnalyticsService final : public AnalyticsService
{
public:
    // The client registered in sl().
    FirebaseAnalyticsService();
    explicit FirebaseAnalyticsService(std::shared_ptr<backend::Analytics> client,
                                      std::shared_ptr<spdlog::logger> logger = nullptr);

    QCoro::Task<bool> identify(QString userId) override;
    QCoro::Task<bool> reset() override;
    QCoro::Task<bool> setUserProperties(QVariantMap properties) override;

    // The name as sent ("Mobx Store" -> "Mobx_Store").
    static QString cleanEventName(const QString &name);
    // The parameters as sent.
    static backend::Map eventParameters(const QVariantMap &properties);

protected:
    QCoro::Task<bool> executeTrack(const AnalyticsEvent &event) override;

private:
    std::shared_ptr<backend::Analytics> _client;
};

} // namespace veltrana
