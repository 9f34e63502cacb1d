#pragma once

// A calendar date without time of day.

#include "app/core/records/record.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

namespace veltrana {

struct VeltranaDateOnly
{
    qint64 year = 0;
    qint64 month = 1; // 1 to 12
    qint64 date = 1;  // day of the month

    // The calendar date; a day or month out of range rolls over into the next month or
    // year (month 13 is January of the next year, 31 April is 1 May).
    QDate toDate() const;
    // Midnight of that day, local time.
    QDateTime toDateTime() const;
    // The date with the skeleton "yMMMMd" of the locale ("March 7, 1990" in en_US).
    QString display(const QLocale &locale = QLocale()) const;

    bool operator==(const VeltranaDateOnly &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaDateOnly>("VeltranaDateOnly",
            records::field("year", &VeltranaDateOnly::year),
            records::field("month", &VeltranaDateOnly::month),
            records::field("date", &VeltranaDateOnly::date).orDefault(1));
        return s;
    }
};

// The day written with a date skeleton of the locale (ICU's pattern for it): "yMMMd" gives
// "Mar 7, 1990" in en_US, "yMMMMd" "March 7, 1990". The locale's long date when ICU has none.
QString formatDateWithSkeleton(const QDate &day, const char *skeleton, const QLocale &locale = QLocale());
// The moment as its own offset from UTC shows it (a local time shows local), formatted by
// an ICU skeleton for the locale: "jm" gives "3:07 PM" in en_US and "15:07" where the
// locale counts 24 hours.
QString formatTimeWithSkeleton(const QDateTime &moment, const char *skeleton, const QLocale &locale = QLocale());

} // namespace veltrana
