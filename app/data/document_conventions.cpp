/*
 * Converts dates between QDateTime and stored values, stamps new records with a time and an id,
 * and turns failed writes into logged exceptions. Reading picks a conversion by the stored value's
 * type and falls back to the current time, which comes from the replaceable async clock. The
 * failure helpers build on one another: errorText feeds both the log lines and the exception
 * details, and failWrite logs before it throws what writeFailure builds.
 */
#include "app/data/document_conventions.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/records/converters.h"
#include "app/core/records/record_errors.h"

#include "app/data/typed_documents.h"
#include "lib/async/clock.h"

#include <QTimeZone>
#include <QUuid>

#include <chrono>

#include <spdlog/logger.h>

namespace veltrana {

namespace {

// The range a date can hold: +-100,000,000 days around the epoch.
constexpr std::int64_t kMaxEpochMillis = 8'640'000'000'000'000;

} // namespace

backend::Value dateTimeToTimestamp(const QDateTime &value)
{
    return backend::Timestamp::fromMillis(value.toMSecsSinceEpoch());
}

backend::Value dateTimeToTimestampNullable(const std::optional<QDateTime> &value)
{
    return value ? dateTimeToTimestamp(*value) : backend::Value();
}

QDateTime dateTimeFromTimestamp(const backend::Value &value)
{
    if (value.isTimestamp())
        return QDateTime::fromMSecsSinceEpoch(value.asTimestamp().toMillis(), QTimeZone::utc());
    if (value.isString()) {
        const QString text = QString::fromStdString(value.asString());
        const QDateTime parsed = records::parseIsoDateTime(text);
        if (!parsed.isValid())
            throw records::FormatError("Invalid date format\n" + value.asString());
        return parsed;
    }
    if (value.isInteger()) {
        const std::int64_t millis = value.asInteger();
        // The limit is 100,000,000 days of 86,400,000 ms each. The limit itself is accepted; one
        // millisecond more, on either side of the epoch, throws.
        if (millis > kMaxEpochMillis || millis < -kMaxEpochMillis)
            throw records::ArgumentError("Value " + std::to_string(millis) + " out of range for a date");
        return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
    }
    // Because this reads the clock, decoding the same null twice can give two different dates. Use
    // the nullable reader where a missing date must stay missing.
    return nowForRecord();
}

std::optional<QDateTime> dateTimeFromTimestampNullable(const backend::Value &value)
{
    // Only null counts as absent. A map or a floating-point number still goes on to the
    // current-time fallback.
    if (value.isNull())
        return std::nullopt;
    return dateTimeFromTimestamp(value);
}

QDateTime nowForRecord()
{
    const auto sinceEpoch = async::clock().now().time_since_epoch();
    // The cast drops any part below a millisecond, so the stamp equals what is read back after
    // storing it.
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count(),
                                          QTimeZone::utc());
}

QString newRecordId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

backend::FieldUpdates wholeRecordUpdate(const backend::Map &data)
{
    backend::FieldUpdates updates;
    updates.reserve(data.size());
    // One update is made per top-level key, with a nested map passed along as a single value. Keys
    // missing from data produce no update.
    for (const auto &[key, value] : data)
        updates.emplace_back(backend::FieldPath(key), backend::FieldValue(value));
    return updates;
}

std::string errorText(std::exception_ptr error)
{
    // This test must come first, since rethrowing a null exception_ptr is undefined behaviour.
    if (!error)
        return "null";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        // Something thrown that does not derive from std::exception carries no what() to read, so
        // a fixed text stands in.
        return "Unknown error";
    }
}

void logUndecodableDocument(spdlog::logger &logger, std::string_view label, const std::string &documentId,
                            std::exception_ptr error)
{
    logWithError(logger, LogLevel::warning, std::string(label) + ": skipping undecodable doc " + documentId,
                 errorText(error), {});
}

VeltranaException writeFailure(std::string_view className, const std::string &message, std::exception_ptr error,
                               std::optional<std::string> code)
{
    backend::Map details;
    details.set("error", errorText(error));
    VeltranaException::Fields fields;
    fields.message = message;
    fields.details = backend::Value(std::move(details));
    fields.source = ErrorSource(std::string(className));
    fields.code = std::move(code);
    return VeltranaException(std::move(fields));
}

void failWrite(std::string_view className, std::string_view operation, const std::string &message,
               std::exception_ptr error)
{
    // This form passes no code, so the exception it raises has none.
    failWrite(*sharedLogger(), className, operation, message, error);
}

void failWrite(spdlog::logger &logger, std::string_view className, std::string_view operation,
               const std::string &message, std::exception_ptr error, std::optional<std::string> code)
{
    // Logging has to precede the throw, which ends the function; both steps use the same error.
    logFailure(logger, std::string(className) + "." + std::string(operation) + " error", error);
    throw writeFailure(className, message, error, std::move(code));
}

} // namespace veltrana
