#pragma once

// What people read: the texts the screens, banners and notifications show for stored
// values, written once here so that every place reads the same: the one-line text of a
// message, initials, times and days, relative times, sizes and durations.
//
// Every text that depends on the time takes "now" as an argument: screens pass appNow()
// (app_clock.h), the App's clock, which tests replace with a FakeClock. Nothing here reads
// the system clock. Day and time patterns are the locale's own (ICU skeletons, the
// locale given, else the default locale) unless a form below says it is fixed.
//
// messageLine() is the one-line text of a message as a person reads it, for chat-list
// previews, activity cards, banners and desktop notifications, reply quotes, search results,
// scheduled messages and task titles made from messages. It reads the markup of
// message_markup.h (the parser the message itself is drawn from) and writes
//   - a member mention as "@" + the member's name, "@someone" when the name is not known;
//   - a task reference (or a link to a task page) as the task's title, "task" when not known;
//   - a markdown link as its label, a bare link as typed;
//   - bold text, inline code and fenced code without their markers;
// and joins lines and runs of white space into single blanks. What is stored (previews,
// message texts) is never changed by it: other clients and stored data read the markup.
//
// The resolvers come from the stores: memberNamesOf() names the members of a workspace,
// taskTitlesOf() the tasks a message links to (fetching a missing title in the background,
// so a reader observing the store gets it when it arrives).
//
// Main thread for the store forms; every other function is pure.

#include "app/data/models/workspace.h"
#include "app/ui/markup/message_markup.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace veltrana {

struct PersonNameCard;

QString messageLine(const QString &text, const MemberNameResolver &resolveMemberName,
                    const TaskTitleResolver &resolveTaskTitle = {});

// The display label of the member with this id in a workspace's member map (see
// WorkspaceMember::displayLabel); none for an id the map does not hold.
MemberNameResolver memberNamesOf(records::OrderedMap<QString, WorkspaceMember> members);
MemberNameResolver memberNamesOf(const std::optional<Workspace> &workspace);

// A stored line that begins with a person's name as it was when the line was written ("Ann
// created #general", "Ann assigned you a task"): the line beginning with the name as it is now.
// The line as stored when it does not begin with that name and a blank, or no name is known now.
QString withNameNow(const QString &line, const std::optional<QString> &nameThen, const std::optional<QString> &nameNow);

// --- Initials ---------------------------------------------------------------------------------
// Whole characters as a reader sees them (grapheme clusters: a surrogate pair, a letter with
// its combining marks, an emoji sequence), so that an initial is never half a character: a
// name that begins with an emoji gives that emoji.

// The initials of a name (a workspace's or project's name, a member's display label, an
// invitation's workspace): the trimmed name split at runs of white space; one word gives its
// first two characters (the whole word when shorter), two or more words the first character
// of each of the first two; upper-cased. "?" for a blank name.
QString initialsOf(const QString &name);

// The one-character initial of a label (a sender, an assignee, a comment's author, a
// conversation's title): its first character upper-cased, "?" for an empty label.
QString initialOf(const QString &label);

// The signed-in user's initials: the first characters of the card's trimmed first name and
// surname, upper-cased; when that is empty (or there is no card), the first character of the
// fallback (not trimmed) upper-cased; else "?".
QString resolveInitials(const std::optional<QString> &fallback, const PersonNameCard *nameCard);

// --- Times and days ---------------------------------------------------------------------------

// The hour and minute of the moment in local time (skeleton "jm"): "3:07 PM" in en_US.
QString timeOfDay(const QDateTime &moment, const QLocale &locale = QLocale());
// A time of day of no particular day (a schedule's start or end) the same way: "10:00 PM".
QString timeOfDay(const QTime &time, const QLocale &locale = QLocale());
// The abbreviated month and day (skeleton "MMMd"): "Mar 7".
QString shortDay(const QDate &day, const QLocale &locale = QLocale());
// Year, abbreviated month and day (skeleton "yMMMd"): "Mar 7, 1990".
QString mediumDay(const QDate &day, const QLocale &locale = QLocale());
// The moment's local day as shortDay, a blank and timeOfDay: "Mar 7 3:07 PM".
QString shortDayTime(const QDateTime &moment, const QLocale &locale = QLocale());
// The moment's local day as mediumDay, a blank and timeOfDay: "Mar 7, 1990 3:07 PM".
QString mediumDayTime(const QDateTime &moment, const QLocale &locale = QLocale());
// A due date on a task card or row: month and day of the local date as numbers, "3/7".
QString numericMonthDay(const QDateTime &moment);
// The calendar's month title, in English (fixed pattern "MMMM yyyy"): "March 2026".
QString calendarMonthTitle(const QDate &month);
// The timeline's window title, in English (fixed pattern "MMM d, yyyy" for both days):
// "Mar 4, 2026 – Mar 31, 2026".
QString timelineWindowTitle(const QDate &first, const QDate &last);

// --- Relative to now --------------------------------------------------------------------------

// A conversation tile's time: empty for none (or an invalid time); timeOfDay when the moment
// falls on now's local day, else shortDay.
QString tileTime(const std::optional<QDateTime> &moment, const QDateTime &now,
                             const QLocale &locale = QLocale());
// An activity card's time, by whole local days from the moment's day to now's: 0 timeOfDay,
// 1 "Yesterday", fewer than 7 (a day ahead included) the weekday's full name, else shortDay.
QString activityTimeLabel(const QDateTime &moment, const QDateTime &now, const QLocale &locale = QLocale());
// A notification's age: under a minute (a time ahead included) "now"; then whole minutes,
// hours or days followed by "m", "h" or "d" (under an hour, a day, a week); else shortDay.
QString notificationRelativeTime(const QDateTime &moment, const QDateTime &now, const QLocale &locale = QLocale());
// A day divider in a conversation, by whole local days from the moment's day to now's:
// 0 "Today", 1 "Yesterday"; fewer than 7 (a day ahead included) or in now's year the weekday,
// month and day ("EEEE, MMMM d"), else with the year too ("EEEE, MMMM d, y").
QString dayDividerLabel(const QDateTime &moment, const QDateTime &now, const QLocale &locale = QLocale());
// When a connected app last used its grant: "Never used yet" without a time; under 2 whole
// minutes (a time ahead included) "Active just now"; else "Last used " + whole minutes,
// hours or days + " minutes ago", " hours ago" or " days ago" (under an hour, a day, after).
QString grantActivityLine(const std::optional<QDateTime> &lastUsed, const QDateTime &now);

// --- Sizes ------------------------------------------------------------------------------------

// An attachment's size: none for none or 0 or less; else divided by 1024 while at least 1024
// and fewer than 3 divisions were made, "B", "KB", "MB" or "GB" after a blank, no decimals
// without a division or from 100, else one: "512 B", "1.0 KB", "1.5 KB", "120 MB", "2.0 GB".
std::optional<QString> formatFileSize(std::optional<std::int64_t> bytes);
// A shared file's size in a conversation's files: under 1024 the bytes and " B", under
// 1,048,576 whole KB (rounded) and " KB", else MB with one decimal: "1023 B", "1 KB", "1.5 MB".
QString formatAssetSize(std::int64_t bytes);

// --- Durations --------------------------------------------------------------------------------

// A player's position or length: "m:ss" under an hour, "h:mm:ss" from an hour; a negative
// time reads as 0:00.
QString clockDuration(std::chrono::milliseconds time);
// A voice message's position or length: whole minutes (past 59 too), ":", two-digit
// seconds; a negative time reads as 0:00.
QString minutesSecondsDuration(std::chrono::milliseconds time);

} // namespace veltrana
