#pragma once

// Analytics that stay on this machine: every call appends one JSON line to a local file
// (mode 0600), e.g.
//   {"time":"2026-01-02T03:04:05.678Z","kind":"event","name":"sign_in",
//    "parameters":{...},"userId":"u1","userProperties":{"plan":"team"}}
// Nothing is sent anywhere. Main thread only; a file that cannot be written throws
// std::runtime_error.

#include "backend/client/analytics.h"

#include <filesystem>
#include <map>

namespace veltrana::backend {

class LocalAnalytics final : public Analytics
{
public:
    explicit LocalAnalytics(std::filesystem::path file);

    QCoro::Task<> logEvent(std::string name, Map parameters = {}) override;
    QCoro::Task<> setUserId(std::optional<std::string> id) override;
    QCoro::Task<> setUserProperty(std::string name, std::optional<std::string> value) override;
    QCoro::Task<> resetAnalyticsData() override;

    const std::optional<std::string> &userId() const { return _userId; }

private:
    void _append(const std::string &kind, const std::string &name, const Map &parameters);

    std::filesystem::path _file;
    std::optional<std::string> _userId;
    std::map<std::string, std::string> _userProperties;
};

} // namespace veltrana::backend
