#pragma once

// The analytics sinks and the one-line reporting functions of stores and screens.
//
// AnalyticsService::maybeTrack filters an event by the block and allow lists and the
// naming rule, then sends it with executeTrack. Sending never fails the caller: a failure
// (or a refusal by the naming rule) is logged at error level and answers false.
//
// MultiAnalyticsService forwards every call to its sinks in order, one after another. A
// sink that fails is logged and skipped; the caller always gets true. (Sign-in and
// sign-out call identify, reset and setUserProperties; analytics must never break them.)
//
// mobxTrack, clickTrack and genericTrack hand an event to the AnalyticsService registered
// in sl() without waiting; nothing reaches their caller, not even a missing service.
//
// Main thread only. Sinks must outlive the calls made on them.

#include "app/core/analytics/analytics_event.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <spdlog/logger.h>

#include <memory>
#include <vector>

namespace veltrana {

class AnalyticsService
{
public:
    AnalyticsService(QStringList allowedEventNames, QStringList blockedEventNames,
                     std::shared_ptr<spdlog::logger> logger = nullptr);
    virtual ~AnalyticsService() = default;

    const QStringList allowedEventNames;
    const QStringList blockedEventNames;

    // True when the event was sent.
    virtual QCoro::Task<bool> maybeTrack(const AnalyticsEvent &event);
    virtual QCoro::Task<bool> identify(QString userId) = 0;
    virtual QCoro::Task<bool> reset() = 0;
    virtual QCoro::Task<bool> setUserProperties(QVariantMap properties) = 0;

protected:
    // Sends the event; may throw.
    virtual QCoro::Task<bool> executeTrack(const AnalyticsEvent &event) = 0;
    const std::shared_ptr<spdlog::logger> &logger() const { return _logger; }

private:
    std::shared_ptr<spdlog::logger> _logger;
};

class MultiAnalyticsService final : public AnalyticsService
{
public:
    MultiAnalyticsService(QStringList allowedEventNames, QStringList blockedEventNames,
                          std::vector<std::shared_ptr<AnalyticsService>> services,
                          std::shared_ptr<spdlog::logger> logger = nullptr);

    QCoro::Task<bool> maybeTrack(const AnalyticsEvent &event) override;
    QCoro::Task<bool> identify(QString userId) override;
    QCoro::Task<bool> reset() override;
    QCoro::Task<bool> setUserProperties(QVariantMap properties) override;

    const std::vector<std::shared_ptr<AnalyticsService>> &services() const { return _services; }

protected:
    QCoro::Task<bool> executeTrack(const AnalyticsEvent &event) override;

private:
    std::vector<std::shared_ptr<AnalyticsService>> _services;
};

// The AnalyticsService registered in sl(); throws when there is none.
AnalyticsService &analytics();

// Sends any event through the AnalyticsService registered in sl() in the background (what the
// helpers below do): never waits, never fails the caller (a missing service or a failed send
// is logged).
void trackEvent(std::shared_ptr<AnalyticsEvent> event);

// A store action ("Mobx Store" with the store's and the action's names).
void mobxTrack(const QString &storeName, const QString &actionName, const QVariantMap &extras = {});

// The same, naming the store by its concrete type ("WorkspaceStore").
template<typename Store>
void mobxTrack(const Store &store, const QString &actionName, const QVariantMap &extras = {});

void clickTrack(const QString &clickableName, const QVariantMap &properties = {});
void genericTrack(const QString &eventName, const QVariantMap &properties = {});

// The unqualified name of a type ("veltrana::WorkspaceStore" -> "WorkspaceStore").
QString plainTypeName(const std::type_info &type);

template<typename Store>
void mobxTrack(const Store &store, const QString &actionName, const QVariantMap &extras)
{
    mobxTrack(plainTypeName(typeid(store)), actionName, extras);
}

} // namespace veltrana
