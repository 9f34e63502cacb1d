#pragma once

// Product analytics as the App sees it. Main thread only. Event and property names are
// 1 to 40 letters, digits or underscores, starting with a letter; anything else throws
// BackendError "invalid-argument" and records nothing.

#include "backend/common/errors.h"
#include "backend/common/value.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace veltrana::backend {

class Analytics
{
public:
    virtual ~Analytics() = default;

    virtual QCoro::Task<> logEvent(std::string name, Map parameters = {}) = 0;
    virtual QCoro::Task<> setUserId(std::optional<std::string> id) = 0;
    virtual QCoro::Task<> setUserProperty(std::string name, std::optional<std::string> value) = 0;
    // Forgets the user id and the user properties.
    virtual QCoro::Task<> resetAnalyticsData() = 0;
};

bool isValidAnalyticsName(std::string_view name);

} // namespace veltrana::backend
