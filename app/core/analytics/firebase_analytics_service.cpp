/*
 * Turns events and user properties into the numbers and texts handed to the backend's analytics
 * client. An event arrives through the base class's maybeTrack, which calls executeTrack; that
 * cleans the name and converts each property with parameterValue. User properties take a simpler
 * path and are sent one by one as text. The service adds no state of its own but the client, which
 * it shares.
 */
#include "app/core/analytics/firebase_analytics_service.h"

#include "app/core/locator/sl.h"
#include "app/core/utils/map_utils.h"

#include <QSequentialIterable>
#include <QStringList>

namespace veltrana {

namespace {

// Booleans are not in this list, so parameterValue sends them as text.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return !value.metaType().flags().testFlag(QMetaType::IsEnumeration);
    default:
        return false;
    }
}

bool isAnalyticsList(const QVariant &value)
{
    const int id = value.metaType().id();
    // Texts, byte arrays and maps are ruled out before the general sequence test, so they are
    // never joined element by element.
    if (id == QMetaType::QString || id == QMetaType::QByteArray || id == QMetaType::QVariantMap
        || id == QMetaType::QVariantHash)
        return false;
    return id == QMetaType::QVariantList || id == QMetaType::QStringList || value.canView<QSequentialIterable>();
}

backend::Value parameterValue(const QVariant &value)
{
    if (isNumber(value)) {
        const int id = value.metaType().id();
        // The two kinds stay apart: a double 7.0 goes out as a double, an int 7 as a 64-bit
        // integer.
        if (id == QMetaType::Float || id == QMetaType::Double)
            return value.toDouble();
        return static_cast<std::int64_t>(value.toLongLong());
    }
    if (value.metaType().id() == QMetaType::QString)
        return value.toString().toStdString();
    // A backend value holding a number or a text passes unchanged, and an array is joined here.
    // Other kinds fall through to the tests below.
    if (value.metaType() == QMetaType::fromType<backend::Value>()) {
        const backend::Value inner = value.value<backend::Value>();
        if (inner.isNumber() || inner.isString())
            return inner;
        if (inner.isArray()) {
            QStringList parts;
            for (const auto &element : inner.asArray())
                parts << dynamicText(QVariant::fromValue(element));
            return parts.join(QStringLiteral(", ")).toStdString();
        }
    }
    if (isAnalyticsList(value)) {
        QStringList parts;
        for (const QVariant &element : value.value<QSequentialIterable>())
            parts << dynamicText(element);
        return parts.join(QStringLiteral(", ")).toStdString();
    }
    return dynamicText(value).toStdString(); // enumerations by name, booleans "true"/"false"
}

} // namespace

FirebaseAnalyticsService::FirebaseAnalyticsService()
    : FirebaseAnalyticsService(sl().getShared<backend::Analytics>())
{
}

FirebaseAnalyticsService::FirebaseAnalyticsService(std::shared_ptr<backend::Analytics> client,
                                                   std::shared_ptr<spdlog::logger> logger)
    : AnalyticsService({}, {}, std::move(logger)), _client(std::move(client))
{
}

QString FirebaseAnalyticsService::cleanEventName(const QString &name)
{
    QString cleaned = name;
    // Characters are replaced one for one and runs are not merged: "Mobx - Store" becomes
    // "Mobx___Store".
    for (QChar &c : cleaned) {
        if (c.isSpace() || c == QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return cleaned;
}

backend::Map FirebaseAnalyticsService::eventParameters(const QVariantMap &properties)
{
    backend::Map parameters;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        // Only missing values are dropped; 0 and false are kept.
        if (!it.value().isValid() || it.value().isNull())
            continue;
        parameters.set(it.key().toStdString(), parameterValue(it.value()));
    }
    return parameters;
}

QCoro::Task<bool> FirebaseAnalyticsService::executeTrack(const AnalyticsEvent &event)
{
    co_await _client->logEvent(cleanEventName(event.name()).toStdString(), eventParameters(event.properties()));
    co_return true;
}

QCoro::Task<bool> FirebaseAnalyticsService::identify(QString userId)
{
    co_await _client->setUserId(userId.toStdString());
    co_return true;
}

QCoro::Task<bool> FirebaseAnalyticsService::reset()
{
    co_await _client->resetAnalyticsData();
    co_return true;
}

QCoro::Task<bool> FirebaseAnalyticsService::setUserProperties(QVariantMap properties)
{
    const QVariant userId = properties.value(QStringLiteral("userId"));
    // A named value: g++ 12 mishandles a conditional expression passed straight into a
    // coroutine's by-value parameter.
    std::optional<std::string> userIdValue;
    // Only a text counts as an id. A missing key or a number such as 42 leaves the optional empty.
    if (userId.metaType().id() == QMetaType::QString)
        userIdValue = userId.toString().toStdString();
    // The client is shared with this coroutine: it lives as long as the properties are sent.
    const std::shared_ptr<backend::Analytics> client = _client;
    co_await client->setUserProperty("userId", std::move(userIdValue));
    // The map is this coroutine's own copy, so the iterators stay valid across the awaits. An
    // exception from the client ends the loop, and the entries after it are not sent.
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it.key() == QLatin1String("userId"))
            continue;
        // A key of 25 characters loses its last 2. Keys that agree in their first 23 are sent
        // under one name, the later in key order last.
        co_await client->setUserProperty(it.key().left(23).toStdString(), dynamicText(it.value()).toStdString());
    }
    co_return true;
}

} // namespace veltrana
