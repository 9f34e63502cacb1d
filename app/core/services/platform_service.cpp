/*
 * Checks an address before handing it to an opener, and turns a device source's description into
 * the record for backend calls. Launching passes through refusalReason first, so a refused address
 * never reaches the opener; each way to fail is wrapped by launchFailure, which keeps the cause as
 * the source. Both public operations are coroutines, so a failure reaches the caller when the task
 * is awaited. The opener and the device source are shared pointers that are used without a null
 * check, so both must be given.
 */
#include "app/core/services/platform_service.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/services/address_rules.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/utils/map_utils.h"

#include <QDesktopServices>
#include <QFile>
#include <QSysInfo>

#include <stdexcept>

namespace veltrana {

namespace {

constexpr const char *kUnableToLaunch = "Unable to launch";
constexpr const char *kLaunchFailedCode = "launcher_launch_failed";

// A type of its own lets a reader of the source tell a refusal from an opener that threw or found
// no application.
class LaunchRefused : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

class NothingOpened : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Why the address may not be opened; empty when it may.
std::string refusalReason(const QUrl &uri)
{
    // An address without a scheme counts as relative, so "example.com/a" is refused here.
    if (!uri.isValid() || uri.isRelative())
        return "Refusing to open a malformed address";
    const QString scheme = uri.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (!isWebAddress(uri))
            return "Refusing to open a web address without a host";
        return {};
    }
    // The recipient is the path: "mailto:?subject=Hi" has an empty one and is refused.
    if (scheme == QLatin1String("mailto")) {
        if (uri.path().isEmpty())
            return "Refusing to open a mail address without a recipient";
        return {};
    }
    // The cut to 32 characters bounds how much of the address ends up in the message.
    return "Refusing to open an address with the scheme '" + scheme.left(32).toStdString() + "'";
}

VeltranaException launchFailure(std::exception_ptr source)
{
    VeltranaException::Fields fields{kUnableToLaunch, kLaunchFailedCode};
    fields.source = std::move(source);
    return VeltranaException(std::move(fields));
}

} // namespace

bool DesktopUrlOpener::openExternal(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

LinuxDeviceInfoSource::LinuxDeviceInfoSource(QString productNamePath) : _productNamePath(std::move(productNamePath)) {}

QCoro::Task<DeviceDescription> LinuxDeviceInfoSource::describe()
{
    DeviceDescription description;
    QFile file(_productNamePath);
    // At most 256 bytes are read, and simplified() drops the trailing line break: "Model 5\n"
    // becomes "Model 5". A file that cannot be opened leaves the model empty.
    if (file.open(QIODevice::ReadOnly))
        description.model = QString::fromUtf8(file.read(256)).simplified();
    description.raw.insert(QStringLiteral("model"), description.model);
    description.raw.insert(QStringLiteral("operatingSystem"), QSysInfo::prettyProductName());
    description.raw.insert(QStringLiteral("operatingSystemVersion"), QSysInfo::productVersion());
    description.raw.insert(QStringLiteral("architecture"), QSysInfo::currentCpuArchitecture());
    co_return description;
}

PlatformService::PlatformService()
    : PlatformService(std::make_shared<DesktopUrlOpener>(), std::make_shared<LinuxDeviceInfoSource>())
{
}

PlatformService::PlatformService(std::shared_ptr<UrlOpener> opener, std::shared_ptr<DeviceInfoSource> deviceInfo,
                                 std::shared_ptr<spdlog::logger> logger)
    : _opener(std::move(opener)), _deviceInfo(std::move(deviceInfo)), _logger(logger ? std::move(logger) : sharedLogger())
{
}

QCoro::Task<> PlatformService::launch(QUrl uri)
{
    const std::string refusal = refusalReason(uri);
    if (!refusal.empty())
        throw launchFailure(std::make_exception_ptr(LaunchRefused(refusal)));
    // The check of the result stays outside the try block; inside it, the catch would wrap the
    // launch failure a second time.
    bool opened = false;
    try {
        opened = _opener->openExternal(uri);
    } catch (...) {
        throw launchFailure(std::current_exception());
    }
    if (!opened)
        throw launchFailure(std::make_exception_ptr(NothingOpened("No application opened the address")));
    // Nothing is awaited here, so this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<VeltranaDeviceInfo> PlatformService::getDeviceInfo()
{
    const DeviceDescription description = co_await _deviceInfo->describe();
    VeltranaDeviceInfo info;
    // Only deviceId gets the fallback; the "model" entry in raw stays empty.
    info.deviceId = description.model.isEmpty() ? QStringLiteral("unknown") : description.model;
    info.platformType = QString::fromLatin1(kPlatformType);
    try {
        // Filled apart and moved over at the end, so a value that throws halfway leaves info.raw
        // empty instead of partly filled.
        records::OrderedMap<QString, QString> raw;
        for (auto it = description.raw.begin(); it != description.raw.end(); ++it)
            raw.set(it.key(), dynamicText(it.value()));
        info.raw = std::move(raw);
    } catch (const std::exception &e) {
        logWithError(*_logger, LogLevel::error, std::string("Failed to convert device info values to string: ") + e.what(),
                     e.what(), {});
    }
    co_return info;
}

} // namespace veltrana
