#pragma once

// Small helpers between record fields and backend::Value: type names for messages, the
// text form of scalar values, and hash combining.

#include "backend/common/value.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrana::records {

using JsonMap = backend::Map;

// A file on this device, held by its path.
struct LocalFile
{
    QString path{};
    bool operator==(const LocalFile &) const = default;
};

inline QString toQString(const std::string &utf8)
{
    return QString::fromStdString(utf8);
}

// The kind of a value as readers name it in their messages ("Null", "String", "int").
std::string_view jsonTypeName(const backend::Value &value);

// The text of a scalar value: text as it is, integers as decimal digits, doubles in their
// shortest form with a fraction ("2.0"), booleans as true/false; anything else as JSON.
QString valueText(const backend::Value &value);

QString doubleText(double value);

// "2024-03-07 10:15:00.000Z"
QString dateTimeText(const QDateTime &value);

// A JSON value's text form, for raw maps carried in records.
QString jsonText(const backend::Value &value);

constexpr std::size_t hashCombine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace veltrana::records
