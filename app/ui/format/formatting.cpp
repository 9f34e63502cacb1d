/*
 * Turns messages, names, moments, sizes and durations into the short texts shown to people. The
 * functions keep no state: the current time, the locale and the name lookups come in as arguments,
 * so equal input gives equal text. Moments are brought to local time before their day or hour is
 * read. For a message, memberNamesOf builds the lookup, messageLine walks the parsed blocks, and
 * readableSpan puts names and titles in place of ids.
 */
#include "app/ui/format/formatting.h"

#include "app/core/models/date_only.h"
#include "app/core/models/name_card.h"
#include "app/core/utils/string_extensions.h"
#include "app/data/models/workspace.h"

#include <QStringList>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <utility>

namespace veltrana {

namespace {

// Gives the plain text of one span. A resolver may be left unset, and an unset one, an unknown id
// and a blank name all end the same way: "@someone" for a member, "task" for a task.
QString readableSpan(const MarkupSpan &span, const MemberNameResolver &resolveMemberName,
                     const TaskTitleResolver &resolveTaskTitle)
{
    switch (span.kind) {
    case MarkupSpan::Kind::text:
    case MarkupSpan::Kind::link:
    case MarkupSpan::Kind::code:
    case MarkupSpan::Kind::bold:
        return span.text;
    case MarkupSpan::Kind::mention: {
        const std::optional<QString> name =
            resolveMemberName ? resolveMemberName(span.memberId) : std::optional<QString>();
        return QLatin1Char('@') + (name && !name->trimmed().isEmpty() ? name->trimmed() : QStringLiteral("someone"));
    }
    case MarkupSpan::Kind::task: {
        const std::optional<QString> title =
            resolveTaskTitle ? resolveTaskTitle(span.task.projectId, span.task.taskId) : std::optional<QString>();
        return title && !title->trimmed().isEmpty() ? title->trimmed() : QStringLiteral("task");
    }
    }
    // The kinds listed above have all returned; this covers a value outside them, which a C++ enum
    // can hold.
    return span.text;
}

// The parts of an already trimmed name between runs of white space.
QStringList nameWords(const QString &trimmed)
{
    // The loop runs one step past the end and counts that as white space, which closes the last
    // word; the size test must come first to keep at() in range. For "Ana  Li" a word opens at 0
    // and closes at 3, the second space finds no open word, and the next opens at 5 and closes at
    // 7.
    QStringList parts;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        const bool space = i == trimmed.size() || trimmed.at(i).isSpace();
        if (space && start >= 0) {
            parts << trimmed.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return parts;
}

// Whole local days from the moment's day to now's (negative for a day ahead).
qint64 localDaysBetween(const QDateTime &moment, const QDateTime &now)
{
    // Counts calendar days, not spans of 24 hours: from 23:50 to 00:10 the next day is 1.
    return moment.toLocalTime().date().daysTo(now.toLocalTime().date());
}

QString twoDigits(qint64 value)
{
    // Two is the least width, not a limit: 5 gives "05" and 123 stays "123".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString messageLine(const QString &text, const MemberNameResolver &resolveMemberName,
                    const TaskTitleResolver &resolveTaskTitle)
{
    QStringList parts;
    for (const MarkupBlock &block : parseMessageMarkup(text)) {
        if (block.kind == MarkupBlock::Kind::code) {
            // Code goes in as it is, without resolving names or tasks in it.
            parts << block.code;
            continue;
        }
        QString paragraph;
        for (const MarkupSpan &span : block.spans)
            paragraph += readableSpan(span, resolveMemberName, resolveTaskTitle);
        parts << paragraph;
    }
    // simplified() turns line breaks and runs of spaces into single spaces, also within code, so
    // the result fits on one line and empty blocks leave no gap.
    return parts.join(QLatin1Char(' ')).simplified();
}

MemberNameResolver memberNamesOf(records::OrderedMap<QString, WorkspaceMember> members)
{
    // The resolver owns the members, so it stays usable after the workspace they came from has
    // changed or gone.
    return [members = std::move(members)](const QString &uid) -> std::optional<QString> {
        if (const WorkspaceMember *member = members.find(uid))
            return member->displayLabel();
        return std::nullopt;
    };
}

MemberNameResolver memberNamesOf(const std::optional<Workspace> &workspace)
{
    // Without a workspace the map is empty and the resolver knows nobody, so callers need no check
    // of their own.
    return memberNamesOf(workspace ? workspace->members : records::OrderedMap<QString, WorkspaceMember>());
}

QString withNameNow(const QString &line, const std::optional<QString> &nameThen, const std::optional<QString> &nameNow)
{
    // The space after the old name is part of the test, so that only a whole name matches: with
    // "Ana" renamed to "Bea", "Ana joined" becomes "Bea joined", but "Anabel joined" stays.
    if (!nameThen || nameThen->isEmpty() || !nameNow || nameNow->isEmpty() ||
        !line.startsWith(*nameThen + QLatin1Char(' ')))
        return line;
    return *nameNow + line.mid(nameThen->size());
}

// --- Initials ---------------------------------------------------------------------------------

QString initialsOf(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    // The trimmed name is not empty, so there is at least one part, and at(1) below is reached
    // only with two or more. "ana" gives "AN"; "Ana Maria Li" gives "AM", as words after the
    // second do not count.
    const QStringList parts = nameWords(trimmed);
    if (parts.size() == 1)
        return leadingGraphemes(parts.front(), 2).toUpper();
    return (leadingGraphemes(parts.at(0), 1) + leadingGraphemes(parts.at(1), 1)).toUpper();
}

QString initialOf(const QString &label)
{
    return label.isEmpty() ? QStringLiteral("?") : leadingGraphemes(label, 1).toUpper();
}

QString resolveInitials(const std::optional<QString> &fallback, const PersonNameCard *nameCard)
{
    // The card wins as soon as either of its names yields a letter, so a card with only a first
    // name gives a single initial. A null card or one with two blank names leads to the fallback,
    // of which just one initial is used.
    if (nameCard) {
        const QString initials =
            (leadingGraphemes(nameCard->firstName.trimmed(), 1) + leadingGraphemes(nameCard->surName.trimmed(), 1))
                .toUpper();
        if (!initials.isEmpty())
            return initials;
    }
    if (fallback && !fallback->isEmpty())
        return leadingGraphemes(*fallback, 1).toUpper();
    return QStringLiteral("?");
}

// --- Times and days ---------------------------------------------------------------------------

QString timeOfDay(const QDateTime &moment, const QLocale &locale)
{
    // In a skeleton, j stands for the hour in the cycle the locale prefers, 12 or 24 hours.
    return formatTimeWithSkeleton(moment.toLocalTime(), "jm", locale);
}

QString timeOfDay(const QTime &time, const QLocale &locale)
{
    // A bare time has no day, so a fixed one is lent to it. UTC has no clock changes, so no time
    // of day is missing or shifted, and no conversion to local time follows.
    return formatTimeWithSkeleton(QDateTime(QDate(2000, 1, 1), time, QTimeZone::utc()), "jm", locale);
}

QString shortDay(const QDate &day, const QLocale &locale)
{
    return formatDateWithSkeleton(day, "MMMd", locale);
}

QString mediumDay(const QDate &day, const QLocale &locale)
{
    return formatDateWithSkeleton(day, "yMMMd", locale);
}

QString shortDayTime(const QDateTime &moment, const QLocale &locale)
{
    const QDateTime local = moment.toLocalTime();
    return shortDay(local.date(), locale) + QLatin1Char(' ') + timeOfDay(local, locale);
}

QString mediumDayTime(const QDateTime &moment, const QLocale &locale)
{
    const QDateTime local = moment.toLocalTime();
    return mediumDay(local.date(), locale) + QLatin1Char(' ') + timeOfDay(local, locale);
}

QString numericMonthDay(const QDateTime &moment)
{
    // Month first and without leading zeros, whatever the locale: 3 July gives "7/3".
    const QDate date = moment.toLocalTime().date();
    return QStringLiteral("%1/%2").arg(date.month()).arg(date.day());
}

QString calendarMonthTitle(const QDate &month)
{
    // Month names are English here, independent of the user's locale; timelineWindowTitle does the
    // same.
    return QLocale(QLocale::English).toString(month, QStringLiteral("MMMM yyyy"));
}

QString timelineWindowTitle(const QDate &first, const QDate &last)
{
    const QLocale english(QLocale::English);
    return english.toString(first, QStringLiteral("MMM d, yyyy")) + QStringLiteral(" – ") +
           english.toString(last, QStringLiteral("MMM d, yyyy"));
}

// --- Relative to now --------------------------------------------------------------------------

QString tileTime(const std::optional<QDateTime> &moment, const QDateTime &now, const QLocale &locale)
{
    if (!moment || !moment->isValid())
        return {};
    const QDateTime local = moment->toLocalTime();
    // Compares whole local dates, so a moment of last night shows its day even when it is only
    // minutes old.
    if (local.date() == now.toLocalTime().date())
        return timeOfDay(local, locale);
    return shortDay(local.date(), locale);
}

QString activityTimeLabel(const QDateTime &moment, const QDateTime &now, const QLocale &locale)
{
    const QDateTime local = moment.toLocalTime();
    const qint64 days = localDaysBetween(moment, now);
    if (days == 0)
        return timeOfDay(local, locale);
    if (days == 1)
        return QStringLiteral("Yesterday");
    // Stops at 6 days back, because 7 days back would carry the same weekday name as today. Days
    // ahead are negative and get their weekday name as well.
    if (days < 7)
        return locale.dayName(local.date().dayOfWeek(), QLocale::LongFormat);
    return shortDay(local.date(), locale);
}

QString notificationRelativeTime(const QDateTime &moment, const QDateTime &now, const QLocale &locale)
{
    // Measures time passed, not calendar days, and each division drops the rest: 3599 seconds give
    // "59m" and 90000 seconds give 25 hours, so "1d". A moment still ahead is negative and reads
    // "now".
    const qint64 seconds = moment.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + QLatin1Char('m');
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + QLatin1Char('h');
    const qint64 days = hours / 24;
    if (days < 7)
        return QString::number(days) + QLatin1Char('d');
    return shortDay(moment.toLocalTime().date(), locale);
}

QString dayDividerLabel(const QDateTime &moment, const QDateTime &now, const QLocale &locale)
{
    const QDate today = now.toLocalTime().date();
    const QDate day = moment.toLocalTime().date();
    const qint64 days = day.daysTo(today);
    if (days == 0)
        return QStringLiteral("Today");
    if (days == 1)
        return QStringLiteral("Yesterday");
    // The year is left out for the last few days even across New Year: 30 December seen on 2
    // January is 3 days back. Older days of another year show it.
    if (days < 7 || day.year() == today.year())
        return locale.toString(day, QStringLiteral("dddd, MMMM d"));
    return locale.toString(day, QStringLiteral("dddd, MMMM d, yyyy"));
}

QString grantActivityLine(const std::optional<QDateTime> &lastUsed, const QDateTime &now)
{
    if (!lastUsed)
        return QStringLiteral("Never used yet");
    // A last use ahead of now counts as zero minutes. 119 seconds make 1 minute and read "Active
    // just now"; 120 seconds are the first to give a number, 2.
    const qint64 minutes = std::max<qint64>(0, lastUsed->secsTo(now)) / 60;
    if (minutes < 2)
        return QStringLiteral("Active just now");
    if (minutes < 60)
        return QStringLiteral("Last used %1 minutes ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("Last used %1 hours ago").arg(hours);
    return QStringLiteral("Last used %1 days ago").arg(hours / 24);
}

// --- Sizes ------------------------------------------------------------------------------------

std::optional<QString> formatFileSize(std::optional<std::int64_t> bytes)
{
    if (!bytes || *bytes <= 0)
        return std::nullopt;
    static const char *units[] = {"B", "KB", "MB", "GB"};
    double value = double(*bytes);
    int divisions = 0;
    // Stops at the last unit, so anything larger stays in GB: 5 TB reads "5120 GB".
    while (value >= 1024 && divisions < 3) {
        value /= 1024;
        ++divisions;
    }
    // One decimal only for scaled values below 100: 512 bytes give "512 B", 1536 give "1.5 KB" and
    // 153600 give "150 KB".
    const int decimals = divisions == 0 || value >= 100 ? 0 : 1;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QString::fromLatin1(units[divisions]);
}

QString formatAssetSize(std::int64_t bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    // Unlike formatFileSize, KB are rounded to whole numbers, halves upwards, and MB is the
    // largest unit: 1536 bytes give "2 KB" and 2147483648 give "2048.0 MB".
    if (bytes < 1048576)
        return QString::number(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// --- Durations --------------------------------------------------------------------------------

QString clockDuration(std::chrono::milliseconds time)
{
    // Parts of a second are dropped and negative times become zero. 3725000 ms are 3725 seconds: 1
    // hour, 62 % 60 = 2 minutes and 5 seconds, so "1:02:05"; 65 seconds give "1:05", with no hour
    // part.
    const qint64 seconds = std::max<qint64>(0, time.count() / 1000);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    if (hours > 0)
        return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(seconds % 60);
    return QString::number(minutes) + QLatin1Char(':') + twoDigits(seconds % 60);
}

QString minutesSecondsDuration(std::chrono::milliseconds time)
{
    // Minutes run on past 59 instead of turning into hours: the same 3725 seconds give "62:05"
    // here.
    const qint64 seconds = std::max<qint64>(0, time.count()) / 1000;
    return QString::number(seconds / 60) + QLatin1Char(':') + twoDigits(seconds % 60);
}

} // namespace veltrana
