/*
 * Builds a new value on each call from compile-time macros, with the package name written out
 * here.
 */
#include "app/core/services/package_info.h"

#include "veltrana_version.h"

namespace veltrana {

PackageInfo PackageInfo::current()
{
    return PackageInfo{QStringLiteral(VELTRANA_APP_NAME), QStringLiteral("com.veltrana.workspace"),
                       QStringLiteral(VELTRANA_VERSION), QString::number(VELTRANA_BUILD_NUMBER)};
}

} // namespace veltrana
