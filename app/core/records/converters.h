#pragma once

// Converters translate one field's value on its way into and out of JSON. A converter is
// a stateless object with `fromJson(...)` and `toJson(value)`; its fromJson takes either a
// `const backend::Value &` (it sees the raw value, null and missing as null) or a
// `const JsonMap *` (the enclosing reader refuses a value that is not a map and passes
// nullptr for null or missing). One constant instance of each is used everywhere.
//
// `guarded` is the guard of the converters that never raise for bad data: a record
// failure is logged at error level ("Error: " or "Exception: ", the failure, a separator
// and where it happened) and the fallback returned; anything else passes through.

#include "app/core/records/json_values.h"
#include "app/core/records/record_errors.h"
#include "app/core/logging/shared_logger.h"

#include <QDateTime>

#include <optional>
#include <string_view>
#include <utility>

namespace veltrana::records {

// A date-time that must be there: timestamps give their instant, ISO-8601 text is parsed
// (with or without a zone designator; without one it is local time), and null gives the
// current time with a warning. Text that does not parse raises a FormatError.
// Date-times are held in UTC, to the millisecond.
struct DateTimeConverter
{
    QDateTime fromJson(const backend::Value &value) const;
    backend::Value toJson(const QDateTime &value) const;
};

// As DateTimeConverter, but null stays null in both directions, silently.
struct DateTimeOptionalConverter
{
    std::optional<QDateTime> fromJson(const backend::Value &value) const;
    backend::Value toJson(const std::optional<QDateTime> &value) const;
};

// A local file as its path.
struct FileConverter
{
    LocalFile fromJson(const backend::Value &value) const;
    backend::Value toJson(const LocalFile &value) const;
};

inline constexpr DateTimeConverter dateTimeConverter{};
inline constexpr DateTimeOptionalConverter dateTimeOptionalConverter{};
inline constexpr FileConverter fileConverter{};

// Parses ISO-8601 date-time text; an invalid QDateTime when it does not parse.
QDateTime parseIsoDateTime(const QString &text);

// Logs one error line for a failure caught by a guard.
void logGuardedFailure(FailureKind kind, std::string_view failure, std::string_view trace,
                       std::string_view separator);

// Runs read(); a RecordError (or a Value accessed as the wrong type) is logged and turns
// into fallback.
template<typename T, typename Read>
T guarded(Read &&read, T fallback, std::string_view separator = " ")
{
    try {
        return std::forward<Read>(read)();
    } catch (const RecordError &failure) {
        logGuardedFailure(failure.kind(), failure.what(), failure.trace(), separator);
    } catch (const backend::ValueTypeError &failure) {
        logGuardedFailure(FailureKind::Error, failure.what(), "at $", separator);
    }
    return fallback;
}

} // namespace veltrana::records
