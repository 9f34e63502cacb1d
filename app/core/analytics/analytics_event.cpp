/*
 * Builds analytics events and derives the class name that an event's name calls for. The concrete
 * constructors assemble their property map first and hand it to the base constructor, which strips
 * null values once, so accessors, equality and the text form all see the cleaned map.
 */
#include "app/core/analytics/analytics_event.h"

#include "app/core/utils/map_utils.h"

#include <QRegularExpression>
#include <QStringList>

namespace veltrana {

namespace {

QVariantMap withoutNulls(QVariantMap properties)
{
    // erase() returns the entry after the removed one, so the loop steps forward only when it
    // keeps an entry; advancing in both cases would skip one.
    for (auto it = properties.begin(); it != properties.end();) {
        if (!it.value().isValid() || it.value().isNull())
            it = properties.erase(it);
        else
            ++it;
    }
    return properties;
}

} // namespace

AnalyticsEvent::AnalyticsEvent(QString name, QVariantMap properties)
    : _name(std::move(name)), _properties(withoutNulls(std::move(properties)))
{
}

QString AnalyticsEvent::expectedClassNameFormat() const
{
    // Letters here are ASCII only: "Café Open" becomes "CaféOpen" once blanks are gone, then
    // "CafOpen", and the result is "CafOpenEvent". A tab or newline is not matched and stays in
    // the result.
    static const QRegularExpression dropped(QStringLiteral("(?:_|[^A-Za-z0-9_\\s])+"));
    QString name = _name;
    name.remove(QLatin1Char(' '));
    name.remove(dropped);
    return name + QStringLiteral("Event");
}

QString AnalyticsEvent::toString() const
{
    return className() + QLatin1Char('(') + _name + QStringLiteral(", ") + dynamicText(_properties) + QLatin1Char(')');
}

namespace {

QVariantMap storeEventProperties(const QString &storeName, const QString &actionName, const QVariantMap &extras)
{
    QVariantMap properties{{QStringLiteral("actionName"), actionName}, {QStringLiteral("storeName"), storeName}};
    // Inserting a map replaces the values of equal keys, so the extras win. An invalid value
    // passed for "storeName" therefore leaves the event without that property, because the base
    // constructor strips it afterwards.
    properties.insert(extras);
    return properties;
}

QVariantMap clickProperties(const QString &clickableName, const QVariantMap &extra)
{
    QVariantMap properties{{QStringLiteral("clickableName"), clickableName}};
    properties.insert(extra);
    return properties;
}

} // namespace

MobxStoreEvent::MobxStoreEvent(const QString &storeName, const QString &actionName, const QVariantMap &extras)
    : AnalyticsEvent(QStringLiteral("Mobx Store"), storeEventProperties(storeName, actionName, extras))
{
}

ClickedEvent::ClickedEvent(const QString &clickableName, const QVariantMap &properties)
    : AnalyticsEvent(QStringLiteral("Clicked"), clickProperties(clickableName, properties))
{
}

SignOutSuccessfulEvent::SignOutSuccessfulEvent() : AnalyticsEvent(QStringLiteral("Sign Out Successful"), {}) {}

GenericAnalyticsEvent::GenericAnalyticsEvent(const QString &name, const QVariantMap &properties)
    : AnalyticsEvent(name, properties)
{
}

} // namespace veltrana
