#include "app/core/models/date_only.h"

#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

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

QString formatDateWithSkeleton(const QDate &day, const char *skeleton, const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_SUCCESS(status)) {
        const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
        icu::SimpleDateFormat format(pattern, icuLocale, status);
        if (U_SUCCESS(status)) {
            format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
            icu::UnicodeString text;
            format.format(UDate(QDateTime(day, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch()), text);
            return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
        }
    }
    return locale.toString(day, QLocale::LongFormat);
}

} // namespace veltrana
