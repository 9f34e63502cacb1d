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

} // namespace

QString formatDateWithSkeleton(const QDate &day, const char *skeleton, const QLocale &locale)
{
    if (const auto format = skeletonFormat(skeleton, locale)) {
        format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
        return formatWith(*format, QDateTime(day, QTime(0, 0), QTimeZone::utc()));
    }
    return locale.toString(day, QLocale::LongFormat);
}

QString formatTimeWithSkeleton(const QDateTime &moment, const char *skeleton, const QLocale &locale)
{
    // Building a formatter costs far more than using one: one per locale and skeleton, for
    // the thread that asks.
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
    const std::string key = locale.name().toStdString() + ' ' + skeleton;
    auto found = formats.find(key);
    if (found == formats.end())
        found = formats.emplace(key, skeletonFormat(skeleton, locale)).first;
    if (!found->second)
        return locale.toString(moment.time(), QLocale::ShortFormat);
    found->second->adoptTimeZone(new icu::SimpleTimeZone(moment.offsetFromUtc() * 1000, icu::UnicodeString("local")));
    return formatWith(*found->second, moment);
}

} // namespace veltrana
