// What people read: the one-line text of a message, with the names and titles of the stores
// or of none; initials; times, days and times relative to now in a locale; sizes; durations;
// and "now" and the day change on the App's clock.

#include "tests/app/ui/widget_test_support.h"

#include "app/core/models/name_card.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "lib/async/fake_clock.h"

#include <QTest>
#include <QTimeZone>

namespace veltrana {

namespace {

// Knows two ids only. The blanks around the second name are deliberate: they let a row check that
// messageLine trims what a resolver gives it. For other ids the result is nullopt, which the line
// shows as "@someone".
std::optional<QString> rosterName(const QString &id)
{
    if (id == QLatin1String("u1"))
        return QStringLiteral("Ann");
    if (id == QLatin1String("u2"))
        return QStringLiteral("  Bea Cruz ");
    return std::nullopt;
}

// Both ids have to match, so #[p:x] names a known project but an unknown task and gives nullopt,
// read as the plain word "task".
std::optional<QString> boardTitle(const QString &projectId, const QString &taskId)
{
    if (projectId == QLatin1String("p") && taskId == QLatin1String("t"))
        return QStringLiteral("Fix the door");
    return std::nullopt;
}

// Without a time zone argument a QDateTime is in the machine's local time, so the expected texts
// hold in whatever zone the tests run. The default of noon keeps a row that gives only a date well
// away from midnight.
QDateTime local(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// A string of UTF-8 bytes (the rows spell non-ASCII characters by their bytes).
QString utf8(const char *bytes)
{
    return QString::fromUtf8(bytes);
}

// Sets just the two names; the card's other fields keep their defaults.
PersonNameCard personCard(const QString &first, const QString &sur)
{
    PersonNameCard card;
    card.firstName = first;
    card.surName = sur;
    return card;
}

// Turns a wall-clock moment into the clock's own type by its milliseconds since the epoch. The
// fake clock starts from this value, and appNow() has to lead back to the same local moment.
async::TimePoint timePointOf(const QDateTime &moment)
{
    return async::TimePoint(std::chrono::milliseconds(moment.toMSecsSinceEpoch()));
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once for each row. QFETCH
// finds a column by its name and type, so both must match the addColumn call.
class FormattingTest : public QObject
{
    Q_OBJECT

private slots:
    // A plain string literal streamed into a row is stored as a QString read from UTF-8, which is
    // why those columns must be declared as QString.
    void messageLineReadsAsWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("resolvers");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "Morning all" << true << "Morning all";
        QTest::newRow("mention by name") << "Hi @[u1]!" << true << "Hi @Ann!";
        // Without the trimming a blank would stand between the @ and the name.
        QTest::newRow("name trimmed") << "cc @[u2]" << true << "cc @Bea Cruz";
        QTest::newRow("unknown member") << "Hi @[ghost]" << true << "Hi @someone";
        // With no resolvers at all, the mention and the task fall back to the same words as ids
        // that are not found.
        QTest::newRow("no resolvers") << "Hi @[u1] on #[p:t]" << false << "Hi @someone on task";
        QTest::newRow("task by title") << "See #[p:t] today" << true << "See Fix the door today";
        QTest::newRow("unknown task") << "See #[p:x]" << true << "See task";
        QTest::newRow("bold markers dropped") << "**Ship** it" << true << "Ship it";
        QTest::newRow("inline code") << "run `make` now" << true << "run make now";
        // The label stays and the address goes, while a bare address in the next row is left as
        // typed, its closing full stop included.
        QTest::newRow("markdown link") << "read [the guide](https://x.com/g)" << true << "read the guide";
        QTest::newRow("bare link as typed") << "at www.x.com." << true << "at www.x.com.";
        // A link into the app's own project and task path is looked up as #[p:t] would be, so it
        // shows the title and not the address.
        QTest::newRow("task link") << "https://app.veltrana.com/project/p/t" << true << "Fix the door";
        // The fence marks and the language tag go, the code stays, and each line break turns into
        // one blank.
        QTest::newRow("fence") << "look:\n```js\nlet a = 1;\nlet b = 2;\n```\nok" << true
                               << "look: let a = 1; let b = 2; ok";
        // The empty line, the indent and the tab each shrink to a single blank, and the blank at
        // the end is dropped.
        QTest::newRow("lines joined") << "one\n\n  two\tthree " << true << "one two three";
        // A marker with no closing partner is ordinary text and must not swallow what follows it.
        QTest::newRow("lone markers stay") << "2 ** 3 and @[ and #[" << true << "2 ** 3 and @[ and #[";
        // The text inside bold is not read a second time. The roster knows u1, so "Ann" here would
        // mean that the inside had been resolved.
        QTest::newRow("a mention inside bold stays as drawn") << "**hey @[u1]**" << true << "hey @[u1]";
        QTest::newRow("preview of a file") << QString::fromUtf8("📎 report.pdf") << true
                                           << QString::fromUtf8("📎 report.pdf");
        QTest::newRow("empty") << "" << true << "";
    }

    void messageLineReadsAsWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, resolvers);
        QFETCH(QString, line);
        // The false rows hand over empty resolvers, so messageLine must check for them before it
        // looks up a name or a title.
        const QString read = resolvers ? messageLine(text, rosterName, boardTitle) : messageLine(text, {}, {});
        QCOMPARE(read, line);
    }

    // Covers the steps by which a member gets a name: u1 has a display name, u2 has only an email,
    // which is shown instead, and u3 is not in the workspace and becomes "someone".
    void membersAreNamedFromTheWorkspace()
    {
        Workspace workspace;
        WorkspaceMember ann;
        ann.uid = QStringLiteral("u1");
        ann.displayName = QStringLiteral("Ann Reyes");
        WorkspaceMember bea;
        bea.uid = QStringLiteral("u2");
        bea.email = QStringLiteral("bea@example.com");
        workspace.members.set(ann.uid, ann);
        workspace.members.set(bea.uid, bea);
        const MemberNameResolver names = memberNamesOf(std::optional<Workspace>(workspace));
        QCOMPARE(messageLine(QStringLiteral("@[u1] and @[u2] and @[u3]"), names),
                 QStringLiteral("@Ann Reyes and @bea@example.com and @someone"));
        // With no workspace there is still a resolver to pass on; it just finds nobody, not even
        // u1.
        QCOMPARE(messageLine(QStringLiteral("@[u1]"), memberNamesOf(std::optional<Workspace>())),
                 QStringLiteral("@someone"));
        // The two resolvers are independent: member names are given here, but a task without a
        // title resolver still reads "task".
        QCOMPARE(messageLine(QStringLiteral("#[p:t]"), names, TaskTitleResolver()), QStringLiteral("task"));
    }

    // Initials take whole characters: an emoji, a letter with its combining mark, a flag.
    void initialsAreWholeCharacters_data()
    {
        QTest::addColumn<QString>("form"); // "initials", "initial", or "person" (first|sur|fallback)
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // A single word gives its first two characters; two or more words give the first character
        // of each of the first two.
        QTest::newRow("one word: two letters") << "initials" << "acme" << "AC";
        QTest::newRow("one letter") << "initials" << "a" << "A";
        QTest::newRow("a project's name") << "initials" << "apollo" << "AP";
        QTest::newRow("a project's three words") << "initials" << "big launch plan" << "BL";
        QTest::newRow("three words: the first two") << "initials" << "Acme Corp Ltd" << "AC";
        // Blanks at the ends and runs of blanks and tabs make no empty words, otherwise the second
        // initial would be lost.
        QTest::newRow("runs of blanks") << "initials" << "  ada \t lovelace " << "AL";
        QTest::newRow("tab between") << "initials" << " road\tmap " << "RM";
        // A name with no word in it gives "?", so the result is never empty in these rows.
        QTest::newRow("blank") << "initials" << "   " << "?";
        QTest::newRow("empty") << "initials" << "" << "?";
        // A QString holds UTF-16, where this emoji takes two units. Taking the first unit alone
        // would give half a surrogate pair, which can't be drawn.
        QTest::newRow("emoji first word") << "initials" << utf8("\xF0\x9F\x9A\x80 rocket") << utf8("\xF0\x9F\x9A\x80R");
        // Two whole characters are four UTF-16 units here; the x is the third character and is
        // left out.
        QTest::newRow("two emoji in one word") << "initials" << utf8("\xF0\x9F\x9A\x80\xF0\x9F\x8C\xB4x")
                                               << utf8("\xF0\x9F\x9A\x80\xF0\x9F\x8C\xB4");
        // The letter and its mark are two code points but one character, so the mark stays with
        // the capital and C is the second initial. The literal is split before "cole" because a
        // hex escape takes in every hex digit that follows, and c is one.
        QTest::newRow("combining mark") << "initials" << utf8("e\xCC\x81" "cole") << utf8("E\xCC\x81" "C");
        // Here the accented letter is a single code point, and upper-casing must give the accented
        // capital, not a bare E.
        QTest::newRow("precomposed accent") << "initials" << utf8("\xC3\xA9mile zola") << utf8("\xC3\x89Z");
        // A flag is a pair of code points. Cutting between them would leave a lone half, and the T
        // of the second word would be pushed out.
        QTest::newRow("flag") << "initials" << utf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 team")
                              << utf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7T");
        QTest::newRow("initial of a name") << "initial" << "bea cruz" << "B";
        QTest::newRow("initial of an empty label") << "initial" << "" << "?";
        QTest::newRow("initial of an emoji-first name") << "initial" << utf8("\xF0\x9F\x98\x80 Joy") << utf8("\xF0\x9F\x98\x80");
        // The skin tone is a code point of its own after the emoji and has to stay with it.
        QTest::newRow("initial with a skin tone") << "initial" << utf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDok")
                                                  << utf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
        QTest::newRow("initial with a combining mark") << "initial" << utf8("e\xCC\x81lise") << utf8("E\xCC\x81");
        QTest::newRow("initial outside the basic plane") << "initial" << utf8("\xF0\x9D\x90\x80x") << utf8("\xF0\x9D\x90\x80");
        // The three parts are first name, surname and fallback, so this row has an empty fallback
        // and both initials come from the card.
        QTest::newRow("person: both names, leading blanks") << "person" << "  ada|lovelace|" << "AL";
        // A blank surname counts as none. The first name then gives one letter, not two as
        // initialsOf would, and the fallback is not used.
        QTest::newRow("person: first name only") << "person" << "ada| |x@example.com" << "A";
        // Only when both names are blank does the fallback count, and it too gives a single
        // letter.
        QTest::newRow("person: empty card, the fallback") << "person" << " ||max@example.com" << "M";
        // No bar in the text means no card: the whole text is the fallback.
        QTest::newRow("person: no card, the fallback") << "person" << "max@example.com" << "M";
        QTest::newRow("person: no card, empty fallback") << "person" << "" << "?";
        // The literal is split before B for the same reason as above: B is a hex digit and would
        // join the escape.
        QTest::newRow("person: outside the basic plane") << "person" << utf8("\xF0\x9D\x90\x80x|b|")
                                                         << utf8("\xF0\x9D\x90\x80" "B");
        QTest::newRow("person: combining mark") << "person" << utf8("e\xCC\x81lise|c|") << utf8("E\xCC\x81" "C");
        QTest::newRow("person: emoji fallback") << "person" << utf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBDok")
                                                << utf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    }

    void initialsAreWholeCharacters()
    {
        QFETCH(QString, form);
        QFETCH(QString, name);
        QFETCH(QString, text);
        if (form == QLatin1String("initials")) {
            QCOMPARE(initialsOf(name), text);
        } else if (form == QLatin1String("initial")) {
            QCOMPARE(initialOf(name), text);
        } else if (name.contains(QLatin1Char('|'))) {
            const QStringList parts = name.split(QLatin1Char('|'));
            const PersonNameCard card = personCard(parts.at(0), parts.at(1));
            QCOMPARE(resolveInitials(parts.at(2), &card), text);
        } else {
            QCOMPARE(resolveInitials(name, nullptr), text);
            // An empty fallback and no fallback at all must read the same, so the row with the
            // empty name checks both.
            if (name.isEmpty())
                QCOMPARE(resolveInitials(std::nullopt, nullptr), text);
        }
    }

    void aMemberWithoutNameOrEmailTakesTheInitialsOfTheUid()
    {
        WorkspaceMember member;
        member.uid = QStringLiteral("zq81");
        // With neither name nor email the label is the uid, and as a single word "zq81" gives its
        // first two letters.
        QCOMPARE(initialsOf(member.displayLabel()), QStringLiteral("ZQ"));
    }

    // Days and times in the locale's own patterns; the calendar and the timeline titles in
    // English whatever the locale.
    void timesAndDays_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        const QDateTime afternoon = local(2026, 3, 7, 15, 7);
        // The character before PM is a narrow no-break space, as the locale's pattern has it. An
        // ordinary blank in the expected text would make the comparison fail.
        QTest::newRow("time of day") << "timeOfDay" << afternoon << "en_US" << QStringLiteral(u"3:07\u202FPM");
        QTest::newRow("time of day, 24 hours") << "timeOfDay" << afternoon << "de_DE" << "15:07";
        // The same moment expressed in UTC: timeOfDay has to turn it back into local time before
        // it writes the hour.
        QTest::newRow("time of a UTC moment in local time") << "timeOfDay" << afternoon.toUTC() << "en_US"
                                                            << QStringLiteral(u"3:07\u202FPM");
        QTest::newRow("time of no day") << "timeOfDayOfTime" << afternoon << "en_US" << QStringLiteral(u"3:07\u202FPM");
        QTest::newRow("time of no day, 24 hours") << "timeOfDayOfTime" << afternoon << "de_DE" << "15:07";
        // Five past midnight is hour 0, which a 12-hour clock writes as 12.
        QTest::newRow("time of no day, before noon") << "timeOfDayOfTime" << local(2026, 3, 7, 0, 5) << "en_US"
                                                     << QStringLiteral(u"12:05\u202FAM");
        QTest::newRow("short day") << "shortDay" << afternoon << "en_US" << "Mar 7";
        QTest::newRow("short day, German") << "shortDay" << afternoon << "de_DE" << "7. M\u00e4rz";
        QTest::newRow("medium day") << "mediumDay" << afternoon << "en_US" << "Mar 7, 2026";
        QTest::newRow("short day and time") << "shortDayTime" << afternoon << "en_US"
                                            << QStringLiteral(u"Mar 7 3:07\u202FPM");
        QTest::newRow("medium day and time") << "mediumDayTime" << afternoon << "en_US"
                                             << QStringLiteral(u"Mar 7, 2026 3:07\u202FPM");
        // numericMonthDay takes no locale, so the locale column has no effect on this row.
        QTest::newRow("numeric month and day") << "numericMonthDay" << local(2026, 12, 24, 0, 0) << "en_US" << "12/24";
        QTest::newRow("calendar month") << "calendarMonthTitle" << local(2026, 3, 1) << "en_US" << "March 2026";
        QTest::newRow("calendar month stays English") << "calendarMonthTitle" << local(2026, 3, 1) << "de_DE"
                                                      << "March 2026";
        // The window runs from the day to 27 days later: 4 March plus 27 is 31 March, which makes
        // 28 days with both ends counted.
        QTest::newRow("timeline window") << "timelineWindowTitle" << local(2026, 3, 4) << "en_US"
                                         << QStringLiteral(u"Mar 4, 2026 \u2013 Mar 31, 2026");
    }

    void timesAndDays()
    {
        QFETCH(QString, form);
        QFETCH(QDateTime, moment);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const QLocale in(locale);
        // The day is taken in local time, so that a moment given in UTC can't land on the
        // neighbouring date.
        const QDate day = moment.toLocalTime().date();
        // Stays empty if a row's form matches no branch; every row here expects some text, so a
        // mistyped form fails.
        QString written;
        if (form == QLatin1String("timeOfDay"))
            written = timeOfDay(moment, in);
        else if (form == QLatin1String("timeOfDayOfTime"))
            written = timeOfDay(moment.toLocalTime().time(), in);
        else if (form == QLatin1String("shortDay"))
            written = shortDay(day, in);
        else if (form == QLatin1String("mediumDay"))
            written = mediumDay(day, in);
        else if (form == QLatin1String("shortDayTime"))
            written = shortDayTime(moment, in);
        else if (form == QLatin1String("mediumDayTime"))
            written = mediumDayTime(moment, in);
        else if (form == QLatin1String("numericMonthDay"))
            written = numericMonthDay(moment);
        else if (form == QLatin1String("calendarMonthTitle")) {
            // calendarMonthTitle takes no locale, so the row's locale is made the default to show
            // that the title ignores it. The default holds for the whole process and is put back
            // before QCOMPARE, which leaves the function on a failure and would otherwise pass the
            // German locale on to later tests.
            const QLocale before;
            QLocale::setDefault(in);
            written = calendarMonthTitle(day);
            QLocale::setDefault(before);
        } else if (form == QLatin1String("timelineWindowTitle"))
            written = timelineWindowTitle(day, day.addDays(27));
        QCOMPARE(written, text);
    }

    // Each text that reads a time against now: the time, the now, the locale, the text.
    void relativeTimes_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QDateTime>("moment"); // invalid: none
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // A Thursday afternoon; the weekdays expected below follow from it.
        const QDateTime now = local(2026, 3, 12, 15, 30);
        // A negative count gives a moment ahead of now: ago(-3600) is an hour later.
        const auto ago = [now](qint64 seconds) { return now.addSecs(-seconds); };
        // The conversation tiles: the time today, else the day.
        QTest::newRow("tile: none") << "tileTime" << QDateTime() << now << "en_US" << "";
        QTest::newRow("tile: today") << "tileTime" << local(2026, 3, 12, 9, 5) << now << "en_US"
                                     << QStringLiteral(u"9:05\u202FAM");
        QTest::newRow("tile: today, 24 hours") << "tileTime" << local(2026, 3, 12, 9, 5) << now << "de_DE" << "09:05";
        // What counts is the calendar day, not the hours passed: this is less than 16 hours before
        // now and still shows the date.
        QTest::newRow("tile: a minute before midnight") << "tileTime" << local(2026, 3, 11, 23, 59) << now << "en_US"
                                                        << "Mar 11";
        // The activity cards: the time, "Yesterday", the weekday, the day.
        QTest::newRow("activity: today") << "activityTimeLabel" << local(2026, 3, 12, 8, 0) << now << "en_US"
                                         << QStringLiteral(u"8:00\u202FAM");
        // Also by the calendar: 31 and a half hours have passed, but the date is the one before
        // today's.
        QTest::newRow("activity: yesterday") << "activityTimeLabel" << local(2026, 3, 11, 8, 0) << now << "en_US"
                                             << "Yesterday";
        QTest::newRow("activity: six days") << "activityTimeLabel" << local(2026, 3, 6, 8, 0) << now << "en_US"
                                            << "Friday";
        QTest::newRow("activity: six days, German") << "activityTimeLabel" << local(2026, 3, 6, 8, 0) << now << "de_DE"
                                                    << "Freitag";
        // Seven days back is again a Thursday, the same weekday as now, so from here on the date
        // is shown in place of the weekday.
        QTest::newRow("activity: seven days") << "activityTimeLabel" << local(2026, 3, 5, 8, 0) << now << "en_US"
                                              << "Mar 5";
        // A moment on a later day, 14 March against 12 March, gets its weekday too and not a date.
        QTest::newRow("activity: a day ahead") << "activityTimeLabel" << local(2026, 3, 14, 8, 0) << now << "en_US"
                                               << "Saturday";
        // The notifications: "now", minutes, hours, days, then the day.
        QTest::newRow("notification: 59 s") << "notificationRelativeTime" << ago(59) << now << "en_US" << "now";
        // Units are cut, never rounded up, in these rows: 60 seconds is the first full minute, and
        // 59 min 59 s is still "59m".
        QTest::newRow("notification: 60 s") << "notificationRelativeTime" << ago(60) << now << "en_US" << "1m";
        QTest::newRow("notification: 59 min 59 s") << "notificationRelativeTime" << ago(59 * 60 + 59) << now << "en_US"
                                                   << "59m";
        QTest::newRow("notification: 60 min") << "notificationRelativeTime" << ago(3600) << now << "en_US" << "1h";
        QTest::newRow("notification: 23 h 59 min") << "notificationRelativeTime" << ago(23 * 3600 + 59 * 60) << now
                                                   << "en_US" << "23h";
        // Unlike the activity cards, the notifications go by the time passed, so a day is 24 hours
        // and not a change of date.
        QTest::newRow("notification: 24 h") << "notificationRelativeTime" << ago(24 * 3600) << now << "en_US" << "1d";
        // 167 hours hold six full days, and the remaining 23 hours are dropped.
        QTest::newRow("notification: 6 d 23 h") << "notificationRelativeTime" << ago(6 * 86400 + 23 * 3600) << now
                                                << "en_US" << "6d";
        // Seven full days switch to the date. A daylight saving change within the week may shift
        // the hour, but 15:30 is far enough from midnight for the date to stay 5 March.
        QTest::newRow("notification: 7 d") << "notificationRelativeTime" << ago(7 * 86400) << now << "en_US" << "Mar 5";
        // A moment ahead of now, as from a server whose clock runs fast, must not give a negative
        // count.
        QTest::newRow("notification: an hour ahead") << "notificationRelativeTime" << ago(-3600) << now << "en_US"
                                                     << "now";
        // The day dividers of a conversation (today is Sunday, 10 March 2024).
        const QDateTime sunday = local(2024, 3, 10, 12, 0);
        QTest::newRow("divider: today") << "dayDividerLabel" << local(2024, 3, 10, 8, 30) << sunday << "en_US" << "Today";
        QTest::newRow("divider: yesterday") << "dayDividerLabel" << local(2024, 3, 9, 8, 30) << sunday << "en_US"
                                            << "Yesterday";
        // There is no word for a day ahead: it gets the weekday and the date like an older day.
        QTest::newRow("divider: tomorrow (a skewed clock)") << "dayDividerLabel" << local(2024, 3, 11, 8, 30) << sunday
                                                            << "en_US" << "Monday, March 11";
        QTest::newRow("divider: 6 days ago") << "dayDividerLabel" << local(2024, 3, 4, 8, 30) << sunday << "en_US"
                                             << "Monday, March 4";
        QTest::newRow("divider: earlier this year") << "dayDividerLabel" << local(2024, 1, 15, 8, 30) << sunday << "en_US"
                                                    << "Monday, January 15";
        QTest::newRow("divider: last year") << "dayDividerLabel" << local(2023, 6, 1, 8, 30) << sunday << "en_US"
                                            << "Thursday, June 1, 2023";
        // Four days back but across the New Year: the year is left out here, while the row above,
        // months back, carries it.
        QTest::newRow("divider: last year within the week") << "dayDividerLabel" << local(2023, 12, 29, 9, 0)
                                                            << local(2024, 1, 2, 9, 0) << "en_US" << "Friday, December 29";
        // A connected app's grant.
        const QDateTime utcNow = QDateTime(QDate(2026, 3, 2), QTime(12, 0), QTimeZone::utc());
        // No time of use at all is its own case and differs from a use long ago.
        QTest::newRow("grant: never") << "grantActivityLine" << QDateTime() << utcNow << "en_US" << "Never used yet";
        // A minute and a half still counts as just now; at 120 seconds the next row starts to
        // count minutes.
        QTest::newRow("grant: 90 s") << "grantActivityLine" << utcNow.addSecs(-90) << utcNow << "en_US"
                                     << "Active just now";
        QTest::newRow("grant: 2 minutes") << "grantActivityLine" << utcNow.addSecs(-120) << utcNow << "en_US"
                                          << "Last used 2 minutes ago";
        QTest::newRow("grant: 59 minutes") << "grantActivityLine" << utcNow.addSecs(-59 * 60) << utcNow << "en_US"
                                           << "Last used 59 minutes ago";
        QTest::newRow("grant: 1 hour") << "grantActivityLine" << utcNow.addSecs(-3600) << utcNow << "en_US"
                                       << "Last used 1 hours ago";
        // 25 hours divided by 24 gives one whole day; the odd hour is dropped.
        QTest::newRow("grant: 25 hours") << "grantActivityLine" << utcNow.addSecs(-25 * 3600) << utcNow << "en_US"
                                         << "Last used 1 days ago";
        // The grant's time may lie slightly ahead of this machine's clock, and the negative
        // difference reads as just now.
        QTest::newRow("grant: a clock ahead") << "grantActivityLine" << utcNow.addSecs(30) << utcNow << "en_US"
                                              << "Active just now";
    }

    void relativeTimes()
    {
        QFETCH(QString, form);
        QFETCH(QDateTime, moment);
        QFETCH(QDateTime, now);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        const QLocale in(locale);
        // The table's column holds a plain QDateTime, so an invalid one is turned into nullopt
        // here for the two functions that take an optional time.
        const std::optional<QDateTime> maybe = moment.isValid() ? std::optional(moment) : std::nullopt;
        QString written;
        if (form == QLatin1String("tileTime"))
            written = tileTime(maybe, now, in);
        else if (form == QLatin1String("activityTimeLabel"))
            written = activityTimeLabel(moment, now, in);
        else if (form == QLatin1String("notificationRelativeTime"))
            written = notificationRelativeTime(moment, now, in);
        else if (form == QLatin1String("dayDividerLabel"))
            written = dayDividerLabel(moment, now, in);
        else if (form == QLatin1String("grantActivityLine"))
            written = grantActivityLine(maybe, now);
        QCOMPARE(written, text);
    }

    // Sizes on both sides of each unit's boundary.
    void sizes_data()
    {
        QTest::addColumn<QString>("form"); // "file" or "asset"
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text"); // empty: none
        // Zero and negative sizes give no text at all, not "0 B".
        QTest::newRow("file: 0") << "file" << qint64(0) << "";
        QTest::newRow("file: negative") << "file" << qint64(-5) << "";
        QTest::newRow("file: 512") << "file" << qint64(512) << "512 B";
        QTest::newRow("file: 1023") << "file" << qint64(1023) << "1023 B";
        QTest::newRow("file: 1024") << "file" << qint64(1024) << "1.0 KB";
        QTest::newRow("file: 1536") << "file" << qint64(1536) << "1.5 KB";
        // 102399 / 1024 is 99.999, below 100, so it keeps one decimal and rounds to "100.0". One
        // byte more is exactly 100 and drops the decimal: the choice is made before the rounding.
        QTest::newRow("file: 102399") << "file" << qint64(102'399) << "100.0 KB";
        QTest::newRow("file: 102400") << "file" << qint64(102'400) << "100 KB";
        // The unit is also chosen before the rounding: 1023.999 KB is below 1 MB, so it stays in
        // KB and rounds to 1024.
        QTest::newRow("file: 1 MiB less a byte") << "file" << qint64(1024 * 1024 - 1) << "1024 KB";
        QTest::newRow("file: 1 MiB") << "file" << qint64(1024 * 1024) << "1.0 MB";
        QTest::newRow("file: 120 MiB") << "file" << qint64(120) * 1024 * 1024 << "120 MB";
        // The first factor is a qint64 so that the whole product is worked out in 64 bits; as
        // plain ints 2 * 1024 * 1024 * 1024 would overflow.
        QTest::newRow("file: 2 GiB") << "file" << qint64(2) * 1024 * 1024 * 1024 << "2.0 GB";
        // GB is the largest unit, so 5 * 1024 gives 5120 GB.
        QTest::newRow("file: 5 TiB stays in GB") << "file" << qint64(5) * 1024 * 1024 * 1024 * 1024 << "5120 GB";
        QTest::newRow("asset: 1023") << "asset" << qint64(1023) << "1023 B";
        // Asset sizes show KB without a decimal, where a file of the same size reads "1.0 KB";
        // from MB on both show one here.
        QTest::newRow("asset: 1024") << "asset" << qint64(1024) << "1 KB";
        QTest::newRow("asset: 1 MiB less a byte") << "asset" << qint64(1024 * 1024 - 1) << "1024 KB";
        QTest::newRow("asset: 1 MiB") << "asset" << qint64(1024 * 1024) << "1.0 MB";
        QTest::newRow("asset: 1.5 MiB") << "asset" << qint64(1'572'864) << "1.5 MB";
    }

    void sizes()
    {
        QFETCH(QString, form);
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        if (form == QLatin1String("file")) {
            // formatFileSize gives an optional; value_or turns none into the empty text by which
            // the table marks it.
            QCOMPARE(formatFileSize(bytes).value_or(QString()), text);
            QCOMPARE(formatFileSize(std::nullopt), std::nullopt);
        } else {
            QCOMPARE(formatAssetSize(bytes), text);
        }
    }

    void durations_data()
    {
        QTest::addColumn<QString>("form"); // "clock" or "minutes"
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("clock: zero") << "clock" << qint64(0) << "0:00";
        // A negative time is held at zero, so no minus sign reaches the reader.
        QTest::newRow("clock: negative") << "clock" << qint64(-4000) << "0:00";
        // 7900 ms is cut to 7 whole seconds, not rounded to 8.
        QTest::newRow("clock: seconds") << "clock" << qint64(7900) << "0:07";
        QTest::newRow("clock: minutes") << "clock" << qint64(62000) << "1:02";
        QTest::newRow("clock: an hour less a second") << "clock" << qint64(3'599'000) << "59:59";
        // 3725 seconds are 1 * 3600 + 2 * 60 + 5. Once hours are shown the minutes take two
        // digits, while "1:02" above has none to pad.
        QTest::newRow("clock: hours") << "clock" << qint64(3'725'000) << "1:02:05";
        QTest::newRow("minutes: zero") << "minutes" << qint64(0) << "0:00";
        QTest::newRow("minutes: negative") << "minutes" << qint64(-4000) << "0:00";
        QTest::newRow("minutes: seconds") << "minutes" << qint64(9999) << "0:09";
        QTest::newRow("minutes: minutes") << "minutes" << qint64(62000) << "1:02";
        // This form has no hours: 3725 / 60 is 62 with 5 left over, so the minutes run on past 59.
        QTest::newRow("minutes: past an hour") << "minutes" << qint64(3'725'000) << "62:05";
    }

    void durations()
    {
        QFETCH(QString, form);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        const std::chrono::milliseconds time(ms);
        QCOMPARE(form == QLatin1String("clock") ? clockDuration(time) : minutesSecondsDuration(time), text);
    }

    // "Now" is the App's clock, and the day change comes a moment after local midnight on it,
    // every day, and not before.
    void nowAndTheDayChangeFollowTheAppsClock()
    {
        const QDateTime evening = local(2026, 3, 12, 23, 59, 0);
        async::FakeClock clock(timePointOf(evening));
        // Puts the fake clock in place for this scope. It must come before the timer, so that the
        // timer waits on the fake clock and not on real time, and the timer is destroyed before
        // the override ends.
        async::ScopedTimeOverride time(clock, clock);
        QCOMPARE(appNow(), evening);
        QCOMPARE(appToday(), QDate(2026, 3, 12));
        int changes = 0;
        QDate seen;
        // The callback writes to changes and seen by reference, so both are declared before the
        // timer and outlive it. Reading appToday() inside it checks that the clock already shows
        // the new day when the call comes.
        DayChangeTimer timer([&] {
            ++changes;
            seen = appToday();
        });
        // Now 23:59:59, the last second of the day, and nothing may have fired yet.
        clock.advance(std::chrono::seconds(59));
        QCOMPARE(changes, 0);
        // Now 00:00:01 on the 13th, so the call must come within a second after midnight, and just
        // once.
        clock.advance(std::chrono::seconds(2));
        QCOMPARE(changes, 1);
        QCOMPARE(seen, QDate(2026, 3, 13));
        QCOMPARE(timer.day(), QDate(2026, 3, 13));
        // A full day on, at 00:00:01 on the 14th: the timer has to set itself again after each
        // change, and one midnight may add only one call.
        clock.advance(std::chrono::hours(24));
        QCOMPARE(changes, 2);
        QCOMPARE(seen, QDate(2026, 3, 14));
    }
};

VELTRANA_WIDGET_TEST(FormattingTest);

} // namespace veltrana

#include "formatting_test.moc"
