#pragma once

// Records: immutable value types declared once as a table of fields.
//
// A record is a plain struct whose members all have default member initializers, with a
// defaulted operator== and a static `schema()` that lists its fields in declaration order:
//
//     struct EmailEntry
//     {
//         QString address{};
//         EmailVerificationStatus verificationStatus = EmailVerificationStatus::unverified;
//         std::optional<QDateTime> addedAt{};
//         bool operator==(const EmailEntry &) const = default;
//         static const auto &schema()
//         {
//             static const auto s = records::describe<EmailEntry>("EmailEntry",
//                 records::field("address", &EmailEntry::address),
//                 records::field("verificationStatus", &EmailEntry::verificationStatus)
//                     .orDefault(EmailVerificationStatus::unverified),
//                 records::field("addedAt", &EmailEntry::addedAt));
//             return s;
//         }
//     };
//
// From that table the functions below derive reading (`fromJson`), writing (`toJson`,
// keys in declaration order), the text form (`toString`), the hash (`hashCode`) and
// `copyWith`. The JSON key of a field is its name.
//
// What a field is follows from its member type and its options:
//  - `T`: required; a missing or null key is a TypeError (ArgumentError for an
//    enumeration). With `.orDefault(v)`: defaulted, missing or null gives v.
//  - `std::optional<T>`: optional; missing or null gives null.
//  - `QList<T>`, `OrderedMap<K, V>`: missing or null gives the empty collection.
//  - integers accept any number and truncate it; doubles accept any number.
//  - enumerations are read by name, strictly (an ArgumentError naming the value and
//    listing the supported names), or with `.orFallback(v)` for a present name that is
//    no value.
//  - `QDateTime` goes through DateTimeConverter, `std::optional<QDateTime>` through
//    DateTimeOptionalConverter, `LocalFile` through FileConverter.
//  - `.via(converter)`: the converter reads and writes the value. When it yields the
//    member's own type it also sees null; when the member is `std::optional` of what it
//    yields, null stays null without the converter. `.eachVia(converter)` does the same
//    for every element of a list.
//  - `.alsoFrom(key)`: the value of another key when this one is missing or null;
//    `.textOfAnyValue()`: any scalar is taken as its text (lenient readers).
//  - `.secret()`: the text form prints "<redacted>" in place of the value.
//  - `.omitNull()`: a null value is left out even where the record writes nulls; by
//    default the record's policy (`describe` leaves nulls out, `describeWritingNulls`
//    writes them).
//
// Readers either return a complete record or raise a RecordError (record_errors.h);
// they never log.

#include "app/core/records/converters.h"
#include "app/core/records/enumeration.h"
#include "app/core/records/json_values.h"
#include "app/core/records/ordered_map.h"
#include "app/core/records/record_errors.h"

#include "backend/common/value.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace veltrana::records {

// ---- type traits ---------------------------------------------------------------------

template<typename T>
struct OptionalTraits
{
    static constexpr bool value = false;
    using Inner = T;
};
template<typename T>
struct OptionalTraits<std::optional<T>>
{
    static constexpr bool value = true;
    using Inner = T;
};
template<typename T>
inline constexpr bool isOptional = OptionalTraits<T>::value;
template<typename T>
using Unwrapped = typename OptionalTraits<T>::Inner;

template<typename T>
struct ListTraits : std::false_type
{};
template<typename T>
struct ListTraits<QList<T>> : std::true_type
{
    using Element = T;
};
template<typename T>
inline constexpr bool isList = ListTraits<T>::value;

template<typename T>
struct MapTraits : std::false_type
{};
template<typename K, typename V>
struct MapTraits<OrderedMap<K, V>> : std::true_type
{
    using Key = K;
    using Mapped = V;
};
template<typename T>
inline constexpr bool isMap = MapTraits<T>::value;

template<typename T>
concept IntegerNumber = std::integral<T> && !std::same_as<T, bool>;

template<typename R>
concept Record = requires { R::schema(); };

// The union classes of tagged_union.h: read through converters, written, printed and
// hashed through their members.
template<typename U>
concept UnionValue = !Record<U> && requires(const U &u) {
    { u.toJson() } -> std::same_as<backend::Value>;
    { u.toString() } -> std::same_as<QString>;
    { u.hashCode() } -> std::same_as<std::size_t>;
};

enum class NullKeys { omit, write };

struct NoConverter
{};

template<typename T>
struct DefaultConverter
{
    using type = NoConverter;
};
template<>
struct DefaultConverter<QDateTime>
{
    using type = DateTimeConverter;
};
template<>
struct DefaultConverter<std::optional<QDateTime>>
{
    using type = DateTimeOptionalConverter;
};
template<>
struct DefaultConverter<LocalFile>
{
    using type = FileConverter;
};

template<typename C>
concept ValueConverter = requires(const C &c, const backend::Value &v) { c.fromJson(v); };
template<typename C>
concept MapConverter = !ValueConverter<C> && requires(const C &c, const JsonMap *m) { c.fromJson(m); };

template<typename C>
struct ConverterResultOf
{
    using type = void;
};
template<ValueConverter C>
struct ConverterResultOf<C>
{
    using type = std::remove_cvref_t<decltype(std::declval<const C &>().fromJson(std::declval<const backend::Value &>()))>;
};
template<MapConverter C>
struct ConverterResultOf<C>
{
    using type = std::remove_cvref_t<decltype(std::declval<const C &>().fromJson(std::declval<const JsonMap *>()))>;
};
template<typename C>
using ConverterResult = typename ConverterResultOf<C>::type;

template<typename T>
using FallbackOf = std::conditional_t<std::is_enum_v<Unwrapped<T>>, std::optional<Unwrapped<T>>, std::monostate>;

// ---- field declarations -------------------------------------------------------------

template<typename R, typename T, typename Conv, typename Each>
struct Field
{
    using RecordType = R;
    using Type = T;
    using Converter = Conv;
    using EachConverter = Each;

    Field(std::string_view fieldName, T R::*fieldMember) : name(fieldName), member(fieldMember) {}

    std::string_view name;
    T R::*member;
    Conv converter{};
    Each each{};
    std::optional<T> defaultValue{};
    FallbackOf<T> fallback{};
    std::string_view alternative{};
    bool anyAsText = false;
    bool isSecret = false;
    std::optional<NullKeys> nulls{};

    Field orDefault(T value) const
    {
        Field f = *this;
        f.defaultValue = std::move(value);
        return f;
    }
    Field orFallback(Unwrapped<T> value) const
        requires std::is_enum_v<Unwrapped<T>>
    {
        Field f = *this;
        f.fallback = value;
        return f;
    }
    Field alsoFrom(std::string_view key) const
    {
        Field f = *this;
        f.alternative = key;
        return f;
    }
    Field textOfAnyValue() const
    {
        Field f = *this;
        f.anyAsText = true;
        return f;
    }
    Field secret() const
    {
        Field f = *this;
        f.isSecret = true;
        return f;
    }
    Field omitNull() const
    {
        Field f = *this;
        f.nulls = NullKeys::omit;
        return f;
    }
    template<typename C>
    Field<R, T, C, Each> via(C c) const
    {
        return _rebind(std::move(c), each);
    }
    template<typename C>
    Field<R, T, Conv, C> eachVia(C c) const
    {
        return _rebind(converter, std::move(c));
    }

private:
    template<typename C, typename E>
    Field<R, T, C, E> _rebind(C c, E e) const
    {
        Field<R, T, C, E> f(name, member);
        f.converter = std::move(c);
        f.each = std::move(e);
        f.defaultValue = defaultValue;
        f.fallback = fallback;
        f.alternative = alternative;
        f.anyAsText = anyAsText;
        f.isSecret = isSecret;
        f.nulls = nulls;
        return f;
    }
};

template<typename R, typename T>
Field<R, T, typename DefaultConverter<T>::type, NoConverter> field(std::string_view name, T R::*member)
{
    return {name, member};
}

template<typename R, typename... F>
struct Schema
{
    std::string_view className;
    std::tuple<F...> fields;
    NullKeys nulls;
};

// The field table of an account-side record: null values are left out when writing.
template<typename R, typename... F>
Schema<R, F...> describe(std::string_view className, F... fields)
{
    return {className, std::tuple<F...>(std::move(fields)...), NullKeys::omit};
}

// The field table of a record that writes every key, null where the value is absent.
template<typename R, typename... F>
Schema<R, F...> describeWritingNulls(std::string_view className, F... fields)
{
    return {className, std::tuple<F...>(std::move(fields)...), NullKeys::write};
}

template<Record R>
R fromJson(const JsonMap &json);
template<Record R>
JsonMap toJsonMap(const R &record);
template<Record R>
QString toString(const R &record);
template<Record R>
std::size_t hashCode(const R &record);

// ---- values: reading, writing, text and hash ----------------------------------------

template<typename T>
constexpr std::string_view expectedTypeName()
{
    if constexpr (std::same_as<T, QString>)
        return "String";
    else if constexpr (std::same_as<T, bool>)
        return "bool";
    else if constexpr (IntegerNumber<T> || std::floating_point<T>)
        return "num";
    else if constexpr (isList<T> || std::same_as<T, QByteArray>)
        return "List<dynamic>";
    else
        return "Map<String, dynamic>";
}

template<typename T>
T decode(const backend::Value &value);

template<typename T>
T decodeNumber(const backend::Value &value)
{
    if (!value.isNumber())
        throw TypeError::cast(jsonTypeName(value), "num");
    if constexpr (std::floating_point<T>) {
        return static_cast<T>(value.asNumber());
    } else {
        if (value.isInteger())
            return static_cast<T>(value.asInteger());
        const double truncated = std::trunc(value.asDouble());
        if (!std::isfinite(truncated) || truncated < static_cast<double>(std::numeric_limits<T>::min())
            || truncated >= static_cast<double>(std::numeric_limits<T>::max()))
            throw TypeError("the number " + doubleText(value.asDouble()).toStdString()
                            + " is not representable as an integer");
        return static_cast<T>(truncated);
    }
}

template<Enumeration E>
E decodeEnum(const backend::Value &value, std::optional<E> fallback)
{
    if (value.isString()) {
        if (auto found = enumFromName<E>(std::string_view(value.asString())))
            return *found;
    }
    if (fallback)
        return *fallback;
    throw unsupportedName<E>(valueText(value).toStdString());
}

template<typename K>
K decodeKey(const std::string &key)
{
    if constexpr (std::same_as<K, QString>)
        return toQString(key);
    else
        return enumFromNameStrict<K>(key);
}

template<typename T>
T decode(const backend::Value &value)
{
    if constexpr (std::same_as<T, QString>) {
        if (!value.isString())
            throw TypeError::cast(jsonTypeName(value), "String");
        return toQString(value.asString());
    } else if constexpr (std::same_as<T, bool>) {
        if (!value.isBool())
            throw TypeError::cast(jsonTypeName(value), "bool");
        return value.asBool();
    } else if constexpr (IntegerNumber<T> || std::floating_point<T>) {
        return decodeNumber<T>(value);
    } else if constexpr (Enumeration<T>) {
        return decodeEnum<T>(value, std::nullopt);
    } else if constexpr (Record<T>) {
        if (!value.isMap())
            throw TypeError::cast(jsonTypeName(value), "Map<String, dynamic>");
        return fromJson<T>(value.asMap());
    } else if constexpr (isList<T>) {
        if (!value.isArray())
            throw TypeError::cast(jsonTypeName(value), "List<dynamic>");
        T list;
        const auto &array = value.asArray();
        list.reserve(qsizetype(array.size()));
        for (std::size_t i = 0; i < array.size(); ++i) {
            try {
                list.append(decode<typename ListTraits<T>::Element>(array[i]));
            } catch (RecordError &failure) {
                failure.prependIndex(i);
                throw;
            }
        }
        return list;
    } else if constexpr (isMap<T>) {
        if (!value.isMap())
            throw TypeError::cast(jsonTypeName(value), "Map<String, dynamic>");
        T map;
        for (const auto &[key, entry] : value.asMap()) {
            try {
                map.set(decodeKey<typename MapTraits<T>::Key>(key), decode<typename MapTraits<T>::Mapped>(entry));
            } catch (RecordError &failure) {
                failure.prependKey(key);
                throw;
            }
        }
        return map;
    } else if constexpr (std::same_as<T, JsonMap>) {
        if (!value.isMap())
            throw TypeError::cast(jsonTypeName(value), "Map<String, dynamic>");
        return value.asMap();
    } else if constexpr (std::same_as<T, QByteArray>) {
        if (!value.isBytes())
            throw TypeError::cast(jsonTypeName(value), "Uint8List");
        const auto &bytes = value.asBytes();
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    } else {
        static_assert(!UnionValue<T>, "a union is read through its converter: declare the field with .via()");
        static_assert(UnionValue<T>, "no reader for this field type");
    }
}

template<typename K>
std::string encodeKey(const K &key)
{
    if constexpr (std::same_as<K, QString>)
        return key.toStdString();
    else
        return std::string(enumName(key));
}

template<typename T>
backend::Value encode(const T &value)
{
    if constexpr (isOptional<T>) {
        return value ? encode(*value) : backend::Value();
    } else if constexpr (std::same_as<T, QString>) {
        return value.toStdString();
    } else if constexpr (std::same_as<T, bool>) {
        return value;
    } else if constexpr (IntegerNumber<T>) {
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::floating_point<T>) {
        return static_cast<double>(value);
    } else if constexpr (Enumeration<T>) {
        return enumName(value);
    } else if constexpr (Record<T>) {
        return toJsonMap(value);
    } else if constexpr (UnionValue<T>) {
        return value.toJson();
    } else if constexpr (isList<T>) {
        backend::Array array;
        array.reserve(std::size_t(value.size()));
        for (const auto &element : value)
            array.push_back(encode(element));
        return array;
    } else if constexpr (isMap<T>) {
        JsonMap map;
        for (const auto &[key, entry] : value)
            map.set(encodeKey(key), encode(entry));
        return map;
    } else if constexpr (std::same_as<T, JsonMap>) {
        return value;
    } else if constexpr (std::same_as<T, QByteArray>) {
        return backend::Bytes(value.begin(), value.end());
    } else if constexpr (std::same_as<T, QDateTime>) {
        return dateTimeConverter.toJson(value);
    } else if constexpr (std::same_as<T, LocalFile>) {
        return fileConverter.toJson(value);
    } else {
        static_assert(std::same_as<T, void>, "no writer for this field type");
    }
}

template<typename T>
QString textOf(const T &value)
{
    if constexpr (isOptional<T>) {
        return value ? textOf(*value) : QStringLiteral("null");
    } else if constexpr (std::same_as<T, QString>) {
        return value;
    } else if constexpr (std::same_as<T, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (IntegerNumber<T>) {
        return QString::number(value);
    } else if constexpr (std::floating_point<T>) {
        return doubleText(double(value));
    } else if constexpr (Enumeration<T>) {
        return enumText(value);
    } else if constexpr (Record<T>) {
        return records::toString(value);
    } else if constexpr (UnionValue<T>) {
        return value.toString();
    } else if constexpr (isList<T>) {
        QStringList parts;
        for (const auto &element : value)
            parts << textOf(element);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    } else if constexpr (isMap<T>) {
        QStringList parts;
        for (const auto &[key, entry] : value)
            parts << textOf(key) + QStringLiteral(": ") + textOf(entry);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    } else if constexpr (std::same_as<T, JsonMap>) {
        return jsonText(value);
    } else if constexpr (std::same_as<T, QByteArray>) {
        QStringList parts;
        for (char byte : value)
            parts << QString::number(static_cast<unsigned char>(byte));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    } else if constexpr (std::same_as<T, QDateTime>) {
        return dateTimeText(value);
    } else if constexpr (std::same_as<T, LocalFile>) {
        return QStringLiteral("File: '") + value.path + QLatin1Char('\'');
    } else {
        static_assert(std::same_as<T, void>, "no text form for this field type");
    }
}

template<typename T>
std::size_t hashOf(const T &value)
{
    if constexpr (isOptional<T>) {
        return value ? hashCombine(1, hashOf(*value)) : 0;
    } else if constexpr (std::same_as<T, QString> || std::same_as<T, QByteArray>) {
        return qHash(value);
    } else if constexpr (std::same_as<T, bool> || IntegerNumber<T> || std::floating_point<T>) {
        return std::hash<T>{}(value);
    } else if constexpr (Enumeration<T>) {
        return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (Record<T>) {
        return records::hashCode(value);
    } else if constexpr (UnionValue<T>) {
        return value.hashCode();
    } else if constexpr (isList<T>) {
        std::size_t seed = std::size_t(value.size());
        for (const auto &element : value)
            seed = hashCombine(seed, hashOf(element));
        return seed;
    } else if constexpr (isMap<T>) {
        std::size_t sum = std::size_t(value.size());
        for (const auto &[key, entry] : value)
            sum += hashCombine(hashOf(key), hashOf(entry)); // the order of entries plays no part
        return sum;
    } else if constexpr (std::same_as<T, JsonMap>) {
        return backend::Value(value).hash();
    } else if constexpr (std::same_as<T, QDateTime>) {
        return std::hash<qint64>{}(value.toMSecsSinceEpoch());
    } else if constexpr (std::same_as<T, LocalFile>) {
        return qHash(value.path);
    } else {
        static_assert(std::same_as<T, void>, "no hash for this field type");
    }
}

// ---- fields: reading and writing ----------------------------------------------------

template<typename Conv>
ConverterResult<Conv> callConverter(const Conv &converter, const backend::Value *value)
{
    if constexpr (ValueConverter<Conv>) {
        return converter.fromJson(value ? *value : backend::Value());
    } else {
        static_assert(MapConverter<Conv>, "a converter reads a Value or a map");
        if (!value || value->isNull())
            return converter.fromJson(static_cast<const JsonMap *>(nullptr));
        if (!value->isMap())
            throw TypeError::cast(jsonTypeName(*value), "Map<String, dynamic>?");
        return converter.fromJson(&value->asMap());
    }
}

template<typename F>
const backend::Value *lookupField(const JsonMap &json, const F &f)
{
    const backend::Value *value = json.find(f.name);
    if ((!value || value->isNull()) && !f.alternative.empty()) {
        const backend::Value *other = json.find(f.alternative);
        if (other && !other->isNull())
            value = other;
    }
    return value;
}

template<typename R, typename F>
typename F::Type absentValue(const F &f, const R *base)
{
    using T = typename F::Type;
    if (base)
        return base->*(f.member);
    if (f.defaultValue)
        return *f.defaultValue;
    if constexpr (isOptional<T> || isList<T> || isMap<T>) {
        return T{};
    } else if constexpr (Enumeration<T>) {
        throw ArgumentError("A value must be provided. Supported values: " + supportedNames<T>());
    } else {
        throw TypeError::cast("Null", expectedTypeName<T>());
    }
}

template<typename F>
typename F::Type decodeField(const backend::Value &value, const F &f)
{
    using T = typename F::Type;
    using U = Unwrapped<T>;
    if constexpr (!std::same_as<typename F::EachConverter, NoConverter>) {
        static_assert(isList<T>, ".eachVia() serves list fields");
        if (!value.isArray())
            throw TypeError::cast(jsonTypeName(value), "List<dynamic>");
        T list;
        const auto &array = value.asArray();
        for (std::size_t i = 0; i < array.size(); ++i) {
            try {
                if constexpr (MapConverter<typename F::EachConverter>) {
                    if (!array[i].isMap()) // an element must be a map, never null
                        throw TypeError::cast(jsonTypeName(array[i]), "Map<String, dynamic>");
                }
                list.append(callConverter(f.each, &array[i]));
            } catch (RecordError &failure) {
                failure.prependIndex(i);
                throw;
            }
        }
        return list;
    } else if constexpr (Enumeration<U>) {
        return T(decodeEnum<U>(value, f.fallback));
    } else if constexpr (std::same_as<U, QString>) {
        if (f.anyAsText)
            return T(valueText(value));
        return T(decode<U>(value));
    } else {
        return T(decode<U>(value));
    }
}

template<typename R, typename F>
void readField(R &out, const JsonMap &json, const F &f, const R *base)
{
    using T = typename F::Type;
    using Conv = typename F::Converter;
    T &target = out.*(f.member);
    const backend::Value *value = lookupField(json, f);
    const bool absent = !value || value->isNull();
    try {
        if constexpr (!std::same_as<Conv, NoConverter>) {
            using Result = ConverterResult<Conv>;
            if constexpr (std::same_as<Result, T>) {
                target = callConverter(f.converter, value);
            } else {
                static_assert(std::same_as<std::optional<Result>, T>,
                              "a converter yields the field's type or what its optional holds");
                if (absent)
                    target = base ? base->*(f.member) : T{};
                else
                    target = callConverter(f.converter, value);
            }
        } else if (absent) {
            target = absentValue(f, base);
        } else {
            target = decodeField(*value, f);
        }
    } catch (RecordError &failure) {
        failure.prependKey(f.name);
        throw;
    }
}

template<typename R, typename F>
void writeField(JsonMap &out, const R &record, const F &f, NullKeys recordNulls)
{
    using T = typename F::Type;
    using Conv = typename F::Converter;
    const T &value = record.*(f.member);
    backend::Value json;
    if constexpr (!std::same_as<Conv, NoConverter>) {
        if constexpr (std::same_as<ConverterResult<Conv>, T>)
            json = f.converter.toJson(value);
        else
            json = value ? f.converter.toJson(*value) : backend::Value();
    } else if constexpr (!std::same_as<typename F::EachConverter, NoConverter>) {
        backend::Array array;
        for (const auto &element : value)
            array.push_back(f.each.toJson(element));
        json = std::move(array);
    } else {
        json = encode(value);
    }
    if (json.isNull() && f.nulls.value_or(recordNulls) == NullKeys::omit)
        return;
    out.set(std::string(f.name), std::move(json));
}

template<typename R>
R readRecord(const JsonMap &json, const R *base)
{
    R out{};
    std::apply([&](const auto &...fields) { (readField(out, json, fields, base), ...); }, R::schema().fields);
    return out;
}

// ---- single keys, for the member choice of union converters -------------------------

// The value under key read as T; null when the key is missing or holds null.
template<typename T>
std::optional<T> readOptional(const JsonMap &json, std::string_view key)
{
    const backend::Value *value = json.find(key);
    if (!value || value->isNull())
        return std::nullopt;
    try {
        return decode<T>(*value);
    } catch (RecordError &failure) {
        failure.prependKey(key);
        throw;
    }
}

// The value under key read as T; a missing or null key is a TypeError.
template<typename T>
T readRequired(const JsonMap &json, std::string_view key)
{
    if (auto value = readOptional<T>(json, key))
        return *std::move(value);
    TypeError failure = TypeError::cast("Null", expectedTypeName<T>());
    failure.prependKey(key);
    throw failure;
}

// ---- records ------------------------------------------------------------------------

// Reads a record from its JSON map; raises a RecordError when the data breaks a rule.
template<Record R>
R fromJson(const JsonMap &json)
{
    return readRecord<R>(json, nullptr);
}

template<Record R>
R fromJson(const backend::Value &json)
{
    if (!json.isMap())
        throw TypeError::cast(jsonTypeName(json), "Map<String, dynamic>");
    return fromJson<R>(json.asMap());
}

// Reads a record whose missing or null keys take their values from base (the lenient
// readers whose every field has a placeholder).
template<Record R>
R fromJsonOver(const JsonMap &json, const R &base)
{
    return readRecord<R>(json, &base);
}

template<Record R>
JsonMap toJsonMap(const R &record)
{
    const auto &schema = R::schema();
    JsonMap out;
    std::apply([&](const auto &...fields) { (writeField(out, record, fields, schema.nulls), ...); }, schema.fields);
    return out;
}

template<Record R>
backend::Value toJson(const R &record)
{
    return toJsonMap(record);
}

// ClassName(field: value, other: value)
template<Record R>
QString toString(const R &record)
{
    const auto &schema = R::schema();
    QString out = QString::fromUtf8(schema.className.data(), qsizetype(schema.className.size())) + QLatin1Char('(');
    bool first = true;
    auto append = [&](const auto &f) {
        if (!first)
            out += QStringLiteral(", ");
        first = false;
        const auto &value = record.*(f.member);
        bool isNull = false;
        if constexpr (isOptional<std::remove_cvref_t<decltype(value)>>)
            isNull = !value.has_value();
        out += QString::fromUtf8(f.name.data(), qsizetype(f.name.size())) + QStringLiteral(": ")
               + (f.isSecret && !isNull ? QStringLiteral("<redacted>") : textOf(value));
    };
    std::apply([&](const auto &...fields) { (append(fields), ...); }, schema.fields);
    return out + QLatin1Char(')');
}

template<Record R>
std::size_t hashCode(const R &record)
{
    const auto &schema = R::schema();
    std::size_t seed = std::hash<std::string_view>{}(schema.className);
    std::apply([&](const auto &...fields) { ((seed = hashCombine(seed, hashOf(record.*(fields.member)))), ...); },
               schema.fields);
    return seed;
}

// ---- copy-with ----------------------------------------------------------------------

template<typename R, typename T, typename V>
struct FieldChange
{
    T R::*member;
    V value;
};

// One argument of copyWith: the field and its new value. For a required or defaulted
// field, std::nullopt (or an empty optional) keeps the current value; for an optional
// field it clears it. A value of another type does not compile.
template<typename R, typename T, typename V>
FieldChange<R, T, std::decay_t<V>> change(T R::*member, V &&value)
{
    return {member, std::forward<V>(value)};
}

template<typename R, typename T, typename V>
void applyChange(R &out, const FieldChange<R, T, V> &c)
{
    if constexpr (isOptional<T>) {
        static_assert(std::is_convertible_v<V, T>, "the value must have the field's type");
        out.*(c.member) = T(c.value);
    } else if constexpr (std::same_as<V, std::nullopt_t>) {
        // null keeps the value of a field that cannot be null
    } else if constexpr (isOptional<V>) {
        static_assert(std::is_convertible_v<typename V::value_type, T>, "the value must have the field's type");
        if (c.value)
            out.*(c.member) = T(*c.value);
    } else {
        static_assert(std::is_convertible_v<V, T>, "the value must have the field's type");
        out.*(c.member) = T(c.value);
    }
}

// A new record with the given fields replaced; collections are replaced whole.
template<Record R, typename... C>
R copyWith(const R &record, const C &...changes)
{
    R out = record;
    (applyChange(out, changes), ...);
    return out;
}

} // namespace veltrana::records

namespace veltrana {

// Lets records serve as keys of QHash and QSet.
template<records::Record R>
std::size_t qHash(const R &record, std::size_t seed = 0)
{
    return records::hashCombine(seed, records::hashCode(record));
}

} // namespace veltrana

template<veltrana::records::Record R>
struct std::hash<R>
{
    std::size_t operator()(const R &record) const { return veltrana::records::hashCode(record); }
};
