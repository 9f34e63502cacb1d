#include "app/core/models/date_only.h"

#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <string>

namespace veltrana {

QDate VeltranaDateOnly::toDate() const
{
    return QDate(int(year), 1, 1).addMonths(int(month - 1)).addDays(date - 1);
}

QDateTime VeltranaDateOnly::toDateTime() const
{
    return QDateTime(toDate(), QTime(0, 0));
}

QString VeltranaDateOnly::display(const QLocale &locale) const
{
    return formatDateWithSkeleton(toDate(), "yMMMMd", locale);
}

namespace {

// The locale's formatter for an ICU skeleton (its best pattern), or null when ICU has none.
std::unique_ptr<icu::SimpleDateFormat> skeletonFormat(const char *skeleton, const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status))
        return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
    return U_SUCCESS(status) ? std::move(format) : nullptr;
}

QString formatWith(icu::SimpleDateFormat &format, const QDateTime &moment)
{
    icu::UnicodeString text;
    format.format(UDate(moment.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Building a formatter costs far more than using one (a list of dates would spend most of its
// time there): one per use, locale and skeleton, for the thread that asks; null when ICU has
// none. Dates are formatted in UTC, times in the moment's own offset.
icu::SimpleDateFormat *cachedSkeletonFormat(bool forDates, const char *skeleton, const QLocale &locale)
{
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
    const std::string key = (forDates ? "date " : "time ") + locale.name().toStdString() + ' ' + skeleton;
    auto found = formats.find(key);
    if (found == formats.end()) {
        std::unique_ptr<icu::SimpleDateFormat> format = skeletonFormat(skeleton, locale);
        if (format && forDates)
            format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
        found = formats.emplace(key, std::move(format)).first;
    }
    return found->second.get();
}

} // namespace

QString formatDateWithSkeleton(const QDate &day, const char *skeleton, const QLocale &locale)
{
    if (icu::SimpleDateFormat *format = cachedSkeletonFormat(true, skeleton, locale))
        return formatWith(*format, QDateTime(day, QTime(0, 0), QTimeZone::utc()));
    return locale.toString(day, QLocale::LongFormat);
}

QString formatTimeWithSkeleton(const QDateTime &moment, const char *skeleton, const QLocale &locale)
{
    icu::SimpleDateFormat *format = cachedSkeletonFormat(false, skeleton, locale);
    if (!format)
        return locale.toString(moment.time(), QLocale::ShortFormat);
    format->adoptTimeZone(new icu::SimpleTimeZone(moment.offsetFromUtc() * 1000, icu::UnicodeString("local")));
    return formatWith(*format, moment);
}

} // namespace veltrana
