#pragma once

// The operating system as the App sees it: opening web addresses outside the App and
// describing the device for backend calls.
//
// Both platform pieces sit behind small interfaces (UrlOpener, DeviceInfoSource) so that
// tests can stand in for the desktop. Main thread only.

#include "app/core/services/veltrana_device_info.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <spdlog/logger.h>

#include <memory>

namespace veltrana {

// Opens an address in the application registered for it (normally the browser).
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // True when an application took the address; may throw when the system fails.
    virtual bool openExternal(const QUrl &url) = 0;
};

// QDesktopServices::openUrl.
class DesktopUrlOpener final : public UrlOpener
{
public:
    bool openExternal(const QUrl &url) override;
};

// What the system says about the machine.
struct DeviceDescription
{
    QString model;    // empty when unknown
    QVariantMap raw;  // plain facts only: model, operating system, architecture
};

class DeviceInfoSource
{
public:
    virtual ~DeviceInfoSource() = default;
    virtual QCoro::Task<DeviceDescription> describe() = 0;
};

// Linux: the model from the firmware's product name (readable without privileges), the
// operating system and CPU architecture from QSysInfo. Never machine ids, serial numbers,
// host names or user names.
class LinuxDeviceInfoSource final : public DeviceInfoSource
{
public:
    explicit LinuxDeviceInfoSource(QString productNamePath = QStringLiteral("/sys/class/dmi/id/product_name"));
    QCoro::Task<DeviceDescription> describe() override;

private:
    QString _productNamePath;
};

class PlatformService
{
public:
    // The desktop's opener and the Linux device source.
    PlatformService();
    PlatformService(std::shared_ptr<UrlOpener> opener, std::shared_ptr<DeviceInfoSource> deviceInfo,
                    std::shared_ptr<spdlog::logger> logger = nullptr);

    // Opens the address outside the App. Only http and https addresses with a host and
    // mailto addresses are opened; anything else (file:, custom schemes, malformed text)
    // is refused without asking the system. A refusal, an opener that throws and an
    // opener that reports that nothing took the address all raise VeltranaException
    // ("Unable to launch", code "launcher_launch_failed") whose source says why.
    QCoro::Task<> launch(QUrl uri);

    // The device for backend calls. A raw value that cannot be turned into text leaves
    // `raw` empty (logged at error level).
    QCoro::Task<VeltranaDeviceInfo> getDeviceInfo();

    static constexpr const char *kPlatformType = kPlatformName;

private:
    std::shared_ptr<UrlOpener> _opener;
    std::shared_ptr<DeviceInfoSource> _deviceInfo;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
