/*
 * Turns QVariant trees, and backend values inside them, into backend maps, arrays and scalars,
 * with times, enumerations and other special types written as text. modifyValue picks the
 * treatment by type; maps and lists go to modifyMapRecursively and modifyListRecursively, which
 * call it back for each entry, and what fits no earlier case ends as text in modifyParameter.
 * modifyBackendValue is a second recursion for values already in backend form. dynamicText
 * supplies map keys and the text of last resort. deepConvertToMapStringDynamic stands apart: it
 * makes keys text but leaves leaf values as they are.
 */
#include "app/core/utils/map_utils.h"

#include "app/core/records/json_values.h"

#include <QAssociativeIterable>
#include <QByteArray>
#include <QDateTime>
#include <QMetaEnum>
#include <QMetaObject>
#include <QSequentialIterable>
#include <QStringList>

#include <limits>
#include <stdexcept>

namespace veltrana {

namespace {

backend::Value modifyBackendValue(const backend::Value &value);

bool isNullish(const QVariant &v)
{
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

bool isBackendValue(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<backend::Value>();
}

bool isTimestamp(const QVariant &v)
{
    return v.metaType() == QMetaType::fromType<backend::Timestamp>();
}

bool isText(const QVariant &v)
{
    const int id = v.metaType().id();
    return id == QMetaType::QString || id == QMetaType::QChar;
}

bool isEnumeration(const QVariant &v)
{
    return v.metaType().flags().testFlag(QMetaType::IsEnumeration);
}

bool isSet(const QVariant &v)
{
    return QByteArray(v.metaType().name()).startsWith("QSet<");
}

bool isAssociative(const QVariant &v)
{
    const int id = v.metaType().id();
    if (id == QMetaType::QVariantMap || id == QMetaType::QVariantHash)
        return true;
    // Text and bytes are single values here, whatever iterable view Qt may offer for them, so they
    // are ruled out before canView is asked.
    if (isText(v) || id == QMetaType::QByteArray)
        return false;
    return v.canView<QAssociativeIterable>();
}

bool isList(const QVariant &v)
{
    const int id = v.metaType().id();
    if (id == QMetaType::QVariantList || id == QMetaType::QStringList)
        return true;
    // A set is no list here: modifyValue passes it on to modifyParameter, where it becomes one
    // text such as "{a, b}".
    if (isText(v) || id == QMetaType::QByteArray || isSet(v) || isAssociative(v))
        return false;
    return v.canView<QSequentialIterable>();
}

// Plain scalars that JSON holds as they are; nothing otherwise.
std::optional<backend::Value> plainScalar(const QVariant &v)
{
    // Left to modifyParameter, which writes the key's name where there is one.
    if (isEnumeration(v))
        return std::nullopt;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return backend::Value(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char:
        return backend::Value(static_cast<std::int64_t>(v.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = v.toULongLong();
        // The target integer is signed 64-bit. 9223372036854775807 still fits; one more becomes
        // the double 9223372036854775808.0, and larger values may lose their last digits.
        if (n <= static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
            return backend::Value(static_cast<std::int64_t>(n));
        return backend::Value(static_cast<double>(n));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return backend::Value(v.toDouble());
    case QMetaType::QString:
    case QMetaType::QChar:
        return backend::Value(v.toString().toStdString());
    default:
        return std::nullopt;
    }
}

QString enumerationText(const QVariant &v)
{
    // An enumeration's metaobject is that of the class or namespace declaring it, and is null when
    // it was not registered with Qt's enum macros; the number is written then.
    const QMetaObject *meta = v.metaType().metaObject();
    if (meta) {
        QByteArray name(v.metaType().name());
        // indexOfEnumerator wants the bare name: in "A::B::Color" the last "::" is at 4, so mid(6)
        // leaves "Color".
        const auto colon = name.lastIndexOf("::");
        if (colon >= 0)
            name = name.mid(colon + 2);
        const int index = meta->indexOfEnumerator(name.constData());
        if (index >= 0) {
            const QMetaEnum e = meta->enumerator(index);
            // valueToKey gives null for a number without a key of its own, and the code then falls
            // through to the number.
            if (const char *key = e.valueToKey(v.toInt()))
                return QString::fromLatin1(key);
        }
    }
    return QString::number(v.toLongLong());
}

QString isoUtcDateTimeText(const QDateTime &dateTime)
{
    return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString backendValueText(const backend::Value &value)
{
    switch (value.type()) {
    case backend::Value::Type::Null:
        return QStringLiteral("null");
    case backend::Value::Type::Timestamp:
        return isoUtcText(value.asTimestamp());
    case backend::Value::Type::Array: {
        QStringList parts;
        for (const auto &element : value.asArray())
            parts << backendValueText(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case backend::Value::Type::Map: {
        QStringList parts;
        for (const auto &[key, entry] : value.asMap())
            parts << QString::fromStdString(key) + QStringLiteral(": ") + backendValueText(entry);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    default:
        return records::valueText(value);
    }
}

// Rebuilds maps and arrays entry by entry, spreads bytes into an array of integers and writes
// timestamps as ISO text; other kinds come back unchanged. The recursion leaves no bytes or
// timestamps at any depth of a map or array.
backend::Value modifyBackendValue(const backend::Value &value)
{
    switch (value.type()) {
    case backend::Value::Type::Map: {
        backend::Map out;
        for (const auto &[key, entry] : value.asMap())
            out.set(key, modifyBackendValue(entry));
        return out;
    }
    case backend::Value::Type::Array: {
        backend::Array out;
        out.reserve(value.asArray().size());
        for (const auto &element : value.asArray())
            out.push_back(modifyBackendValue(element));
        return out;
    }
    case backend::Value::Type::Bytes: {
        backend::Array out;
        for (auto byte : value.asBytes())
            out.emplace_back(static_cast<std::int64_t>(byte));
        return out;
    }
    case backend::Value::Type::Timestamp:
        return isoUtcText(value.asTimestamp()).toStdString();
    default:
        return value;
    }
}

// The order of the tests matters: a QByteArray needs its own step because isList refuses it, and
// modifyParameter comes last because it makes text of whatever it is given, maps and lists
// included.
backend::Value modifyValue(const QVariant &value)
{
    if (isNullish(value))
        return {};
    if (auto scalar = plainScalar(value))
        return std::move(*scalar);
    if (isBackendValue(value))
        return modifyBackendValue(value.value<backend::Value>());
    if (isAssociative(value))
        return modifyMapRecursively(value);
    if (value.metaType().id() == QMetaType::QByteArray) {
        backend::Array out;
        // The step through unsigned char keeps bytes from 128 up positive where char is signed:
        // 0xFF gives 255, not -1.
        for (char byte : value.toByteArray())
            out.emplace_back(static_cast<std::int64_t>(static_cast<unsigned char>(byte)));
        return out;
    }
    if (isList(value))
        return modifyListRecursively(value);
    return modifyParameter(value);
}

template<typename Visit>
void forEachEntry(const QVariant &map, Visit visit)
{
    // A value that is no map throws here, null included, so callers need no check of their own and
    // do not mistake it for an empty map.
    if (!isAssociative(map))
        throw std::invalid_argument(std::string("Expected a map, got ") + (map.isValid() ? map.typeName() : "null"));
    const QAssociativeIterable iterable = map.value<QAssociativeIterable>();
    for (auto it = iterable.begin(); it != iterable.end(); ++it)
        visit(it.key(), it.value());
}

} // namespace

QString isoUtcText(const backend::Timestamp &timestamp)
{
    const QDateTime dateTime = QDateTime::fromSecsSinceEpoch(timestamp.seconds, Qt::UTC);
    // With nanos = 1'234'567, millis is 1 and micros is 234, so the text ends in ".001234Z". With
    // 5'000'000 the micros are 0 and it ends in ".005Z". What lies below a microsecond is cut off.
    const int millis = timestamp.nanos / 1'000'000;
    const int micros = (timestamp.nanos / 1'000) % 1'000;
    QString text = dateTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('.')
                   + QStringLiteral("%1").arg(millis, 3, 10, QLatin1Char('0'));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

// Writes a value as readable text, calling itself for keys, entries and elements: a map gives "{a:
// 1, b: [x, y]}". Containers come before the canConvert test, because Qt counts a QStringList as
// convertible to QString but yields its content only for a single element.
QString dynamicText(const QVariant &value)
{
    if (isNullish(value))
        return QStringLiteral("null");
    if (isBackendValue(value))
        return backendValueText(value.value<backend::Value>());
    if (isTimestamp(value))
        return isoUtcText(value.value<backend::Timestamp>());
    if (isEnumeration(value))
        return enumerationText(value);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return records::doubleText(value.toDouble());
    case QMetaType::QDateTime:
        return isoUtcDateTimeText(value.toDateTime());
    default:
        break;
    }
    if (isAssociative(value)) {
        QStringList parts;
        forEachEntry(value, [&](const QVariant &key, const QVariant &entry) {
            parts << dynamicText(key) + QStringLiteral(": ") + dynamicText(entry);
        });
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    // isList would turn sets away, so the view is asked directly; sets then get braces and lists
    // get brackets.
    if (value.metaType().id() != QMetaType::QByteArray && !isText(value) && value.canView<QSequentialIterable>()) {
        QStringList parts;
        for (const QVariant &element : value.value<QSequentialIterable>())
            parts << dynamicText(element);
        const bool set = isSet(value);
        return (set ? QLatin1Char('{') : QLatin1Char('[')) + parts.join(QStringLiteral(", "))
               + (set ? QLatin1Char('}') : QLatin1Char(']'));
    }
    if (value.canConvert<QString>())
        return value.toString();
    return QStringLiteral("Instance of '%1'").arg(QString::fromLatin1(value.typeName()));
}

backend::Map modifyMapRecursively(const QVariant &map)
{
    // A backend value carries its kind inside, where forEachEntry does not look, so it is checked
    // here and converted by the backend recursion.
    if (isBackendValue(map)) {
        const backend::Value inner = map.value<backend::Value>();
        if (!inner.isMap())
            throw std::invalid_argument("Expected a map, got " + std::string(backend::valueTypeName(inner.type())));
        return modifyBackendValue(inner).asMap();
    }
    backend::Map out;
    forEachEntry(map, [&](const QVariant &key, const QVariant &value) {
        out.set(dynamicText(key).toStdString(), modifyValue(value));
    });
    return out;
}

// Keys are text already and the type is certain, so this overload needs neither dynamicText nor
// the map check; an empty map gives an empty result.
backend::Map modifyMapRecursively(const QVariantMap &map)
{
    backend::Map out;
    for (auto it = map.begin(); it != map.end(); ++it)
        out.set(it.key().toStdString(), modifyValue(it.value()));
    return out;
}

backend::Array modifyListRecursively(const QVariant &list)
{
    backend::Array out;
    if (isBackendValue(list)) {
        const backend::Value inner = list.value<backend::Value>();
        if (!inner.isArray())
            throw std::invalid_argument("Expected a list, got " + std::string(backend::valueTypeName(inner.type())));
        return modifyBackendValue(inner).asArray();
    }
    if (!isList(list))
        throw std::invalid_argument(std::string("Expected a list, got ") + (list.isValid() ? list.typeName() : "null"));
    for (const QVariant &element : list.value<QSequentialIterable>())
        out.push_back(modifyValue(element));
    return out;
}

// A Timestamp shows microseconds when it has them, while a QDateTime ends in exactly three
// decimals.
backend::Value modifyParameter(const QVariant &value)
{
    if (isTimestamp(value))
        return isoUtcText(value.value<backend::Timestamp>()).toStdString();
    if (value.metaType().id() == QMetaType::QDateTime)
        return isoUtcDateTimeText(value.toDateTime()).toStdString();
    if (isText(value))
        return value.toString().toStdString();
    return dynamicText(value).toStdString();
}

QVariantMap deepConvertToMapStringDynamic(const QVariant &map)
{
    QVariantMap out;
    // Typed containers lose their element type here: a nested map becomes a QVariantMap, and a
    // list a QVariantList whose map elements are converted too. Of keys with equal text the later
    // entry stays, as insert replaces.
    forEachEntry(map, [&](const QVariant &key, const QVariant &value) {
        if (isAssociative(value)) {
            out.insert(dynamicText(key), deepConvertToMapStringDynamic(value));
        } else if (isList(value)) {
            QVariantList list;
            for (const QVariant &element : value.value<QSequentialIterable>())
                list << (isAssociative(element) ? QVariant(deepConvertToMapStringDynamic(element)) : element);
            out.insert(dynamicText(key), list);
        } else {
            out.insert(dynamicText(key), value);
        }
    });
    return out;
}

} // namespace veltrana
