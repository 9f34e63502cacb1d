#pragma once

// Usage analytics events.
//
// An event has a name (as sent, before the sink cleans it) and properties (null-valued
// entries are removed when the event is built). Naming rule: the event's class name must
// be the name with every blank removed, then every run of underscores or of characters
// that are neither letters, digits nor white space removed, followed by "Event"
// ("Mobx Store" -> "MobxStoreEvent"). GenericAnalyticsEvent is exempt.

#include <QString>
#include <QVariantMap>

namespace veltrana {

class AnalyticsEvent
{
public:
    virtual ~AnalyticsEvent() = default;

    const QString &name() const { return _name; }
    const QVariantMap &properties() const { return _properties; }

    // The concrete class's name ("MobxStoreEvent").
    virtual QString className() const = 0;
    virtual bool isGeneric() const { return false; }

    QString expectedClassNameFormat() const;
    bool nameIsInGoodFormat() const { return className() == expectedClassNameFormat(); }

    // "ClassName(name, {key: value, ...})"
    QString toString() const;

    friend bool operator==(const AnalyticsEvent &a, const AnalyticsEvent &b)
    {
        return a.className() == b.className() && a._name == b._name && a._properties == b._properties;
    }

protected:
    AnalyticsEvent(QString name, QVariantMap properties);

private:
    QString _name;
    QVariantMap _properties;
};

// A store action: "actionName", "storeName", then the caller's extras (which may replace
// those two).
class MobxStoreEvent final : public AnalyticsEvent
{
public:
    MobxStoreEvent(const QString &storeName, const QString &actionName, const QVariantMap &extras = {});
    QString className() const override { return QStringLiteral("MobxStoreEvent"); }
};

// A click: "clickableName", then the caller's properties.
class ClickedEvent final : public AnalyticsEvent
{
public:
    explicit ClickedEvent(const QString &clickableName, const QVariantMap &properties = {});
    QString className() const override { return QStringLiteral("ClickedEvent"); }
};

class SignOutSuccessfulEvent final : public AnalyticsEvent
{
public:
    SignOutSuccessfulEvent();
    QString className() const override { return QStringLiteral("SignOutSuccessfulEvent"); }
};

// Any name, the caller's properties.
class GenericAnalyticsEvent final : public AnalyticsEvent
{
public:
    GenericAnalyticsEvent(const QString &name, const QVariantMap &properties = {});
    QString className() const override { return QStringLiteral("GenericAnalyticsEvent"); }
    bool isGeneric() const override { return true; }
};

} // namespace veltrana
