/*
 * Decides whether an analytics event may be sent, sends it, and keeps failures away from the code
 * that reported it. The track helpers build an event for trackEvent, which looks up the registered
 * service and awaits maybeTrack in a detached coroutine. The base maybeTrack filters, checks the
 * name and calls the subclass's executeTrack; the multi service logs the event and offers it to
 * its sinks in turn. Its other calls fan out the same way, with a try block around each sink.
 */
#include "app/core/analytics/analytics_service.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/utils/map_utils.h"

#include "lib/async/spawn.h"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>

namespace veltrana {

namespace {

void logSinkFailure(spdlog::logger &logger, const std::string &what, std::exception_ptr error)
{
    logWithError(logger, LogLevel::error, what, async::describeException(error), {});
}

} // namespace

void trackEvent(std::shared_ptr<AnalyticsEvent> event)
{
    std::shared_ptr<AnalyticsService> service;
    try {
        service = sl().getShared<AnalyticsService>();
    } catch (const std::exception &e) {
        logWithError(*sharedLogger(), LogLevel::error, "Failed to log event " + event->name().toStdString(), e.what(),
                     {});
        return;
    }
    // The service and the event are passed as parameters, not captured: parameters live in the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement. The frame also keeps the event alive for maybeTrack, which takes it by reference.
    async::spawn(
        [](std::shared_ptr<AnalyticsService> sink, std::shared_ptr<AnalyticsEvent> tracked) -> QCoro::Task<> {
            try {
                co_await sink->maybeTrack(*tracked);
            } catch (...) {
                logSinkFailure(*sharedLogger(), "Failed to log event " + tracked->name().toStdString(),
                               std::current_exception());
            }
        }(std::move(service), std::move(event)));
}

AnalyticsService::AnalyticsService(QStringList allowed, QStringList blocked, std::shared_ptr<spdlog::logger> logger)
    : allowedEventNames(std::move(allowed)), blockedEventNames(std::move(blocked)),
      _logger(logger ? std::move(logger) : sharedLogger())
{
}

QCoro::Task<bool> AnalyticsService::maybeTrack(const AnalyticsEvent &event)
{
    // The block list wins: a name on both lists is refused. An empty list switches its check off,
    // so two empty lists let every name through.
    if (!blockedEventNames.isEmpty() && blockedEventNames.contains(event.name()))
        co_return false;
    if (!allowedEventNames.isEmpty() && !allowedEventNames.contains(event.name()))
        co_return false;
    try {
        // Generic events skip the naming rule. The throw lands in the catch below, so a badly
        // named event is logged like a failed send.
        if (!event.isGeneric() && !event.nameIsInGoodFormat())
            throw std::invalid_argument("'" + event.className().toStdString()
                                        + "' is not in good format please see [AnalyticsEvent].\n Expected: "
                                        + event.expectedClassNameFormat().toStdString());
        co_return co_await executeTrack(event);
    } catch (...) {
        logSinkFailure(*_logger, "Failed to log event " + event.name().toStdString(), std::current_exception());
    }
    co_return false;
}

MultiAnalyticsService::MultiAnalyticsService(QStringList allowed, QStringList blocked,
                                             std::vector<std::shared_ptr<AnalyticsService>> services,
                                             std::shared_ptr<spdlog::logger> logger)
    : AnalyticsService(std::move(allowed), std::move(blocked), std::move(logger)), _services(std::move(services))
{
}

// Neither this object's own lists nor the naming rule is applied here. Filtering is left to each
// sink's maybeTrack, whose answer executeTrack drops, so true does not mean that a sink accepted
// the event.
QCoro::Task<bool> MultiAnalyticsService::maybeTrack(const AnalyticsEvent &event)
{
    logger()->info("Tracking event {}", event.toString().toStdString());
    co_return co_await executeTrack(event);
}

QCoro::Task<bool> MultiAnalyticsService::executeTrack(const AnalyticsEvent &event)
{
    for (const auto &service : _services) {
        try {
            co_await service->maybeTrack(event);
        } catch (...) {
            logSinkFailure(*logger(), "Failed to log event " + event.name().toStdString(), std::current_exception());
        }
    }
    co_return true;
}

QCoro::Task<bool> MultiAnalyticsService::identify(QString userId)
{
    logger()->info("Identified user for analytics: {}", userId.toStdString());
    for (const auto &service : _services) {
        try {
            co_await service->identify(userId);
        } catch (...) {
            logSinkFailure(*logger(), "Failed to identify user for analytics", std::current_exception());
        }
    }
    co_return true;
}

QCoro::Task<bool> MultiAnalyticsService::reset()
{
    logger()->info("Reset analytics called");
    for (const auto &service : _services) {
        try {
            co_await service->reset();
        } catch (...) {
            logSinkFailure(*logger(), "Failed to reset analytics", std::current_exception());
        }
    }
    co_return true;
}

QCoro::Task<bool> MultiAnalyticsService::setUserProperties(QVariantMap properties)
{
    logger()->info("Setting user properties: {}", dynamicText(properties).toStdString());
    for (const auto &service : _services) {
        try {
            co_await service->setUserProperties(properties);
        } catch (...) {
            logSinkFailure(*logger(), "Failed to set user properties", std::current_exception());
        }
    }
    co_return true;
}

AnalyticsService &analytics()
{
    return sl().get<AnalyticsService>();
}

QString plainTypeName(const std::type_info &type)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    // __cxa_demangle allocates with malloc, hence free, which also accepts the null pointer of a
    // failed call.
    std::free(demangled);
    const qsizetype template_ = name.indexOf(QLatin1Char('<'));
    // Searching backwards from the first '<' keeps separators inside template arguments out. In
    // "veltrana::Box<veltrana::Item>" the '<' is at 13 and the match at 8, which gives
    // "Box<veltrana::Item>"; a search from the end would give "Item>".
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"), template_ < 0 ? -1 : template_);
    return colon >= 0 ? name.mid(colon + 2) : name;
}

// The header's template ends here because a QString name prefers this non-template overload. A
// string literal as the store name would select the template instead.
void mobxTrack(const QString &storeName, const QString &actionName, const QVariantMap &extras)
{
    trackEvent(std::make_shared<MobxStoreEvent>(storeName, actionName, extras));
}

void clickTrack(const QString &clickableName, const QVariantMap &properties)
{
    trackEvent(std::make_shared<ClickedEvent>(clickableName, properties));
}

void genericTrack(const QString &eventName, const QVariantMap &properties)
{
    trackEvent(std::make_shared<GenericAnalyticsEvent>(eventName, properties));
}

} // namespace veltrana
