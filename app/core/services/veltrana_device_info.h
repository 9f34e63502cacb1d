#pragma once

// The device as backend calls describe it in their request-source envelope.

#include "app/core/records/record.h"

#include <QString>

namespace veltrana {

// The name of the platform this program runs on, spelled one way wherever it is sent or
// stored (device information, push registrations).
inline constexpr const char *kPlatformName = "Linux";

struct VeltranaDeviceInfo
{
    // The machine's model (product name), or "unknown" when the system does not say.
    QString deviceId{};
    // The kind of platform this program runs on: "Linux".
    QString platformType{};
    // What the device-information source reported, every value as text.
    records::OrderedMap<QString, QString> raw{};

    bool operator==(const VeltranaDeviceInfo &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaDeviceInfo>("VeltranaDeviceInfo",
            records::field("deviceId", &VeltranaDeviceInfo::deviceId),
            records::field("platformType", &VeltranaDeviceInfo::platformType),
            records::field("raw", &VeltranaDeviceInfo::raw));
        return s;
    }
};

} // namespace veltrana
