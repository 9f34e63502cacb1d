#pragma once

// How the workspace data is stored in the document database, shared by every record and
// repository of this layer:
//
//  - Dates are stored as timestamps. Readers are lenient, by the stored value's type: a
//    timestamp is its instant; text is ISO-8601 (an unparsable text fails the record); an
//    integer is milliseconds since the epoch (beyond +-8.64e15 ms fails the record);
//    anything else (null, a map, a floating-point number) reads as the current time.
//    Dates are held as UTC QDateTime, to the millisecond; the App stamps its own times to
//    the millisecond, so what it writes reads back unchanged.
//  - A document carries its own id in an "id" field (except where a record has none); the
//    references of this layer never copy the document id into the data or out of the path.
//  - Records are written whole, every key included (null-valued ones as null); partial
//    changes are updates by field path ("members.<uid>", "reactions.<uid>", ...).
//  - A live list leaves out the documents that fail to decode, each with one warning
//    ("<label>: skipping undecodable doc <id>"), and delivers the rest in order.
//  - A failed write is logged at error level under "<Class>.<operation> error" and raised
//    as VeltranaException(<short message>, details {"error": <error text>},
//    source <Class>) (see failWrite).

#include "app/core/records/record.h"

#include "backend/common/value.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

class VeltranaException;

backend::Value dateTimeToTimestamp(const QDateTime &value);
backend::Value dateTimeToTimestampNullable(const std::optional<QDateTime> &value);
QDateTime dateTimeFromTimestamp(const backend::Value &value);
std::optional<QDateTime> dateTimeFromTimestampNullable(const backend::Value &value);

// Field converters for records of this layer: `.via(timestampDate)`.
struct TimestampDateConverter
{
    QDateTime fromJson(const backend::Value &value) const { return dateTimeFromTimestamp(value); }
    backend::Value toJson(const QDateTime &value) const { return dateTimeToTimestamp(value); }
};
struct TimestampDateOptionalConverter
{
    std::optional<QDateTime> fromJson(const backend::Value &value) const
    {
        return dateTimeFromTimestampNullable(value);
    }
    backend::Value toJson(const std::optional<QDateTime> &value) const { return dateTimeToTimestampNullable(value); }
};
inline constexpr TimestampDateConverter timestampDate{};
inline constexpr TimestampDateOptionalConverter timestampDateOptional{};

// The current time as this layer stamps it: the App's clock (async::clock(), which tests
// may replace), UTC, to the millisecond.
QDateTime nowForRecord();

// A fresh random id for a new record: a version 4 UUID, lower-case, without braces.
QString newRecordId();

// Logs "<label>: skipping undecodable doc <id>" at warning level with the error.
void logUndecodableDocument(spdlog::logger &logger, std::string_view label, const std::string &documentId,
                            std::exception_ptr error);

// The VeltranaException this layer raises for a failed write: the message, details
// {"error": <error text>}, the class name as source and the code, if any.
VeltranaException writeFailure(std::string_view className, const std::string &message, std::exception_ptr error,
                               std::optional<std::string> code = std::nullopt);

// Logs a failed write under "<className>.<operation> error" and throws writeFailure(...).
// The first form logs through the shared logger; the second through the repository's own
// logger, and may name a code for a failure the caller caused (such as
// "invalid-argument" for input no write can hold).
[[noreturn]] void failWrite(std::string_view className, std::string_view operation, const std::string &message,
                            std::exception_ptr error);
[[noreturn]] void failWrite(spdlog::logger &logger, std::string_view className, std::string_view operation,
                            const std::string &message, std::exception_ptr error,
                            std::optional<std::string> code = std::nullopt);

// The failure's text form, for details and logs.
std::string errorText(std::exception_ptr error);

} // namespace veltrana
