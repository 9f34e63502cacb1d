/*
 * Gives JSON values, doubles and date-times the text used in error messages and in the printed
 * form of records. valueText writes scalars itself and leaves the other kinds to jsonText.
 */
#include "app/core/records/json_values.h"

#include "backend/common/json_codec.h"

#include <charconv>
#include <cmath>

namespace veltrana::records {

std::string_view jsonTypeName(const backend::Value &value)
{
    switch (value.type()) {
    case backend::Value::Type::Null: return "Null";
    case backend::Value::Type::Bool: return "bool";
    case backend::Value::Type::Integer: return "int";
    case backend::Value::Type::Double: return "double";
    case backend::Value::Type::Timestamp: return "Timestamp";
    case backend::Value::Type::String: return "String";
    case backend::Value::Type::Bytes: return "Uint8List";
    case backend::Value::Type::Array: return "List<dynamic>";
    case backend::Value::Type::Map: return "Map<String, dynamic>";
    }
    return "Object";
}

QString doubleText(double value)
{
    // NaN and infinity are settled first, since to_chars would write "nan" or "inf" and the
    // fraction step below would append ".0".
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // The shortest form that reads back as the same double takes at most 24 characters, so the
    // buffer cannot run out and result.ec needs no check.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    // 2.0 comes out as "2" and gains ".0"; "0.5" and "1e+30" stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

QString valueText(const backend::Value &value)
{
    switch (value.type()) {
    case backend::Value::Type::Null: return QStringLiteral("null");
    case backend::Value::Type::Bool: return value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case backend::Value::Type::Integer: return QString::number(value.asInteger());
    case backend::Value::Type::Double: return doubleText(value.asDouble());
    case backend::Value::Type::String: return toQString(value.asString());
    // Timestamps, bytes, arrays and maps end here.
    default: return jsonText(value);
    }
}

QString dateTimeText(const QDateTime &value)
{
    // An invalid date-time prints like an empty optional does in textOf.
    if (!value.isValid())
        return QStringLiteral("null");
    // The "Z" is appended by hand, so it is only true because toUTC() comes first.
    return value.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString jsonText(const backend::Value &value)
{
    return toQString(backend::toJsonText(value));
}

} // namespace veltrana::records
