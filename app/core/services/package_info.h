#pragma once

// What the running build says about itself: its name, package name, version and build
// number, fixed when it was compiled (veltrana_version.h).

#include <QString>

namespace veltrana {

struct PackageInfo
{
    QString appName{};
    QString packageName{};
    QString version{};
    // Decimal text; readers parse it themselves and decide what a bad value means.
    QString buildNumber{};

    bool operator==(const PackageInfo &) const = default;

    // The running build.
    static PackageInfo current();
};

} // namespace veltrana
