/*
 * Turns date-times and file paths into JSON values and back, one field at a time. Date text goes
 * through parseIsoDateTime, which answers an invalid date-time for what it cannot read;
 * DateTimeConverter turns that into a FormatError. The optional converter settles null itself and
 * hands the rest on.
 */
#include "app/core/records/converters.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace veltrana::records {

QDateTime parseIsoDateTime(const QString &input)
{
    // For example, "2024-03-07 10:15:00.123987Z" becomes "2024-03-07T10:15:00.123Z" before it is
    // parsed.
    QString text = input.trimmed();
    // A blank may stand between date and time.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    // Fractions longer than milliseconds are cut to milliseconds.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    text.replace(fraction, QStringLiteral("\\1"));
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        // Text that yields only a date counts as local midnight, so at UTC+1 2024-03-07 becomes
        // 2024-03-06 23:00 UTC.
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid())
            parsed = QDateTime(date, QTime(0, 0));
    }
    return parsed.isValid() ? parsed.toUTC() : QDateTime();
}

QDateTime DateTimeConverter::fromJson(const backend::Value &value) const
{
    if (value.isTimestamp())
        return QDateTime::fromMSecsSinceEpoch(value.asTimestamp().toMillis(), QTimeZone::utc());
    // readField sends missing keys here as null too, so .orDefault() has no effect on a field read
    // by this converter.
    if (value.isNull()) {
        sharedLogger()->warn("Received null for DateTime (NOT OPTIONAL) conversion.");
        return QDateTime::currentDateTimeUtc();
    }
    // Other kinds are parsed as their text, so the FormatError can quote the offending value.
    const QString text = valueText(value);
    QDateTime parsed = parseIsoDateTime(text);
    if (!parsed.isValid())
        throw FormatError("Invalid date format\n" + text.toStdString());
    return parsed;
}

backend::Value DateTimeConverter::toJson(const QDateTime &value) const
{
    return backend::Timestamp::fromMillis(value.toMSecsSinceEpoch());
}

std::optional<QDateTime> DateTimeOptionalConverter::fromJson(const backend::Value &value) const
{
    // Null must be caught before delegating, or it would turn into the current time.
    if (value.isNull())
        return std::nullopt;
    return dateTimeConverter.fromJson(value);
}

backend::Value DateTimeOptionalConverter::toJson(const std::optional<QDateTime> &value) const
{
    if (!value)
        return {};
    return dateTimeConverter.toJson(*value);
}

LocalFile FileConverter::fromJson(const backend::Value &value) const
{
    if (!value.isString())
        throw TypeError::cast(jsonTypeName(value), "String");
    return LocalFile{toQString(value.asString())};
}

backend::Value FileConverter::toJson(const LocalFile &value) const
{
    return value.path.toStdString();
}

void logGuardedFailure(FailureKind kind, std::string_view failure, std::string_view trace,
                       std::string_view separator)
{
    // With the default separator, a wrongly typed Value logs as "Error: <failure> at $".
    sharedLogger()->error("{}{}{}{}", kind == FailureKind::Exception ? "Exception: " : "Error: ", failure, separator,
                          trace);
}

} // namespace veltrana::records
