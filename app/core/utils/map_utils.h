#pragma once

// Turning loosely typed maps into plain JSON-ready values.
//
// Callers hand backend-function payloads over as QVariant maps (QVariantMap, QVariantHash
// or any registered associative container, keys of any type) whose values may be texts,
// numbers, booleans, nested maps and lists, date-times, backend Values and Timestamps,
// sets or enumerations. modifyMapRecursively makes a backend::Map of them:
//   - null, texts, integers, floating-point numbers and booleans stay as they are;
//   - maps become maps (keys replaced by their text form), lists become lists, recursively
//     (a backend::Value map or array is walked the same way; bytes count as a list of
//     integers);
//   - everything else goes through modifyParameter: a Timestamp or date-time becomes its
//     ISO-8601 text in UTC ("2024-01-02T03:04:05.678Z"), a text stays, any other value
//     becomes its text form (sets "{a, b}", enumerations their value's name).
//
// deepConvertToMapStringDynamic gives a map with text keys: nested maps are converted,
// lists keep their elements except maps, which are converted; other values stay.
//
// All functions are pure; a value that is not a map where a map is required raises
// std::invalid_argument.

#include "backend/common/value.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

Q_DECLARE_METATYPE(veltrana::backend::Value)
Q_DECLARE_METATYPE(veltrana::backend::Timestamp)

namespace veltrana {

backend::Map modifyMapRecursively(const QVariant &map);
backend::Map modifyMapRecursively(const QVariantMap &map);
backend::Array modifyListRecursively(const QVariant &list);
backend::Value modifyParameter(const QVariant &value);

QVariantMap deepConvertToMapStringDynamic(const QVariant &map);

// The text form of any value: texts as they are, numbers in decimal, booleans as
// true/false, null as "null", lists "[a, b]", sets and maps "{a, b}" / "{k: v}",
// enumerations by their value's name, date-times and Timestamps in ISO-8601 UTC.
QString dynamicText(const QVariant &value);

// ISO-8601 text in UTC with milliseconds, and microseconds when there are any.
QString isoUtcText(const backend::Timestamp &timestamp);

} // namespace veltrana
