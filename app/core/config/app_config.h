#pragma once

// The application configuration: one constant object, registered in sl() as AppConfig
// right after the backend clients, the logger and the animation factory. It is read by the
// request-source envelope of backend-function calls and by the local database's
// registration.

#include <optional>
#include <QString>

namespace veltrana {

// Holder of the API secrets of this build. This App ships none, so it has no fields.
struct VeltranaApiSecrets
{
    bool operator==(const VeltranaApiSecrets &) const = default;
};

enum class VeltranaAppType { workspace };

class AppConfig
{
public:
    virtual ~AppConfig() = default;
    virtual const VeltranaApiSecrets &apiSecrets() const = 0;
    virtual VeltranaAppType appType() const = 0;
    // Reserved; always null in this App.
    virtual std::optional<QString> flavor() const = 0;
};

class VeltranaAppConfig final : public AppConfig
{
public:
    const VeltranaApiSecrets &apiSecrets() const override { return _secrets; }
    VeltranaAppType appType() const override { return VeltranaAppType::workspace; }
    std::optional<QString> flavor() const override { return std::nullopt; }

private:
    VeltranaApiSecrets _secrets;
};

// The AppConfig registered in sl().
const AppConfig &appConfig();

} // namespace veltrana
