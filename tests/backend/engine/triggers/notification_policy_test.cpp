/*
 * Checks the decisions about whether a person is notified and when they are left in peace. Stored
 * settings are first read into a settings value, which is then asked about an event or a moment in
 * time. Most cases are rows of a table that hold the settings, the input and the expected answer,
 * with a name that is printed if the row fails. Moments are counted from one known Monday in UTC,
 * so weekdays and zone shifts can be worked out by hand.
 */
#include "backend/engine/triggers/notification_policy.h"

#include <gtest/gtest.h>

namespace veltrana::backend::notifications {
namespace {

// 2026-03-02 was a Monday; minutes after its midnight, UTC.
std::int64_t mondayUtc(int minute, int days = 0)
{
    constexpr std::int64_t kMonday = 1'772'409'600'000; // 2026-03-02T00:00:00Z
    // Widened before multiplying because milliseconds outgrow a 32-bit int: 126 days and 630
    // minutes are 182,070 minutes, or 10,924,200,000 ms.
    return kMonday + (std::int64_t(days) * 24 * 60 + minute) * 60'000;
}

// Times are minutes after local midnight. An end earlier than the start means the period runs past
// midnight, and an empty weekday list sets no limit on the days.
Map schedule(int start, int end, Array weekdays = {}, bool enabled = true)
{
    return Map{{"enabled", Value(enabled)}, {"startMinute", Value(start)}, {"endMinute", Value(end)},
               {"weekdays", Value(std::move(weekdays))}};
}

TEST(NotificationPolicyTest, KindNamesRoundTrip)
{
    for (const Kind kind : {Kind::mention, Kind::reply, Kind::reaction, Kind::message, Kind::taskAssigned,
                            Kind::taskComment, Kind::taskMention, Kind::taskDueSoon, Kind::taskMoved,
                            Kind::taskCompleted})
        EXPECT_EQ(kindFromName(kindName(kind)), kind);
    // An unknown name gives no kind at all and does not fall back to one of the known kinds.
    EXPECT_EQ(kindFromName("poke"), std::nullopt);
}

TEST(NotificationPolicyTest, RecipientRules)
{
    // The fields are the kind, the conversation id, whether it is a direct conversation, and the
    // text that keywords are looked for in. The task event has no conversation, so conversation
    // settings cannot apply to it.
    const Event message{Kind::message, "c1", false, "the launch is near"};
    const Event direct{Kind::message, "dm_a_b", true, "hi"};
    const Event mention{Kind::mention, "c1", false, "hey"};
    const Event reply{Kind::reply, "c1", false, "ok"};
    const Event reaction{Kind::reaction, "c1", false, ""};
    const Event assigned{Kind::taskAssigned, "", false, ""};
    const Map mentionsOnly{{"messageLevel", Value("mentions")}};
    // Takes the map by value, so each row gets its own changed copy and `mentionsOnly` stays as it
    // is for the others.
    const auto with = [](Map data, const std::string &key, Value value) {
        data.set(key, std::move(value));
        return data;
    };
    // The rows fix which setting wins. Turning everything off stops tasks as well as messages. A
    // level set for the conversation itself beats both a mute and messages being off, while a mute
    // alone stops even a mention. Keywords ignore case: "LAUNCH" matches "the launch is near". An
    // unknown level such as "loud" counts as all, which is why it lets a message through although
    // messages are off.
    const struct
    {
        const char *name;
        // No value stands for a person without stored settings, who gets the defaults.
        std::optional<Map> settings;
        Event event;
        bool wanted;
    } rows[] = {
        {"no settings: a message", std::nullopt, message, true},
        {"no settings: a task", std::nullopt, assigned, true},
        {"everything off", Map{{"allowNotifications", Value(false)}}, mention, false},
        {"everything off: a task", Map{{"allowNotifications", Value(false)}}, assigned, false},
        {"tasks off", Map{{"projectNotifications", Value(false)}}, assigned, false},
        {"tasks off: messages still", Map{{"projectNotifications", Value(false)}}, message, true},
        {"messages off", Map{{"messageNotifications", Value(false)}}, message, false},
        {"messages off: no mention either", Map{{"messageNotifications", Value(false)}}, mention, false},
        {"mentions only: a message", mentionsOnly, message, false},
        {"mentions only: a mention", mentionsOnly, mention, true},
        {"mentions only: a keyword", with(mentionsOnly, "keywords", Value(Array{Value("LAUNCH")})), message, true},
        {"mentions only: a direct message", mentionsOnly, direct, true},
        {"mentions only: direct messages not always",
         with(mentionsOnly, "directMessagesAlwaysNotify", Value(false)), direct, false},
        {"mentions only: a reply", mentionsOnly, reply, true},
        {"mentions only: replies off", with(mentionsOnly, "threadReplyNotifications", Value(false)), reply, false},
        {"mentions only: a reaction", mentionsOnly, reaction, false},
        {"all: a reaction", std::nullopt, reaction, true},
        {"muted conversation", Map{{"mutedConversationIds", Value(Array{Value("c1")})}}, mention, false},
        {"muted but its own level all",
         Map{{"mutedConversationIds", Value(Array{Value("c1")})}, {"conversationLevels", Value(Map{{"c1", Value("all")}})}},
         message, true},
        {"conversation at mentions", Map{{"conversationLevels", Value(Map{{"c1", Value("mentions")}})}}, message, false},
        {"conversation level unknown counts as all",
         Map{{"messageNotifications", Value(false)}, {"conversationLevels", Value(Map{{"c1", Value("loud")}})}}, message,
         true},
        {"message level unknown counts as all", Map{{"messageLevel", Value("loud")}}, message, true},
        {"unreadable settings read as defaults", Map{{"allowNotifications", Value("no")}}, message, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wants(readSettings(row.settings), row.event), row.wanted);
    }
}

TEST(NotificationPolicyTest, QuietHoursInTheRecipientsTime)
{
    const auto quiet = [](Map settings, std::int64_t at) { return readSettings(settings).isQuietAt(at); };
    // From 22:00 (1320) to 07:00 (420), so the period wraps: 23:00 and 06:59 are inside, 07:00 is
    // already outside.
    const Map nights{{"dndSchedules", Value(Array{Value(schedule(22 * 60, 7 * 60))})}};
    // 1 is Monday and 2 is Tuesday. A night belongs to the day it began on, so 03:00 on Wednesday
    // is still Tuesday's night and quiet, while 03:00 on Monday belongs to Sunday's and is not.
    const Map weeknights{{"dndSchedules", Value(Array{Value(schedule(22 * 60, 7 * 60, Array{Value(1), Value(2)}))})}};
    const Map lunch{{"dndSchedules", Value(Array{Value(schedule(12 * 60, 13 * 60))})}};
    // Offsets are minutes east of UTC, so places to the west are negative.
    const auto inZone = [](Map settings, int offset) {
        settings.set("utcOffsetMinutes", Value(offset));
        return settings;
    };
    // The shift to local time comes before the weekday is chosen: at -300, Monday 03:30 UTC is
    // Sunday 22:30, a day `weeknights` does not list. A period that starts and ends at the same
    // minute is empty, not a whole day.
    const struct
    {
        const char *name;
        Map settings;
        std::int64_t at;
        bool quiet;
    } rows[] = {
        {"before midnight", nights, mondayUtc(23 * 60), true},
        {"after midnight", nights, mondayUtc(6 * 60 + 59), true},
        {"at the end", nights, mondayUtc(7 * 60), false},
        {"in the day", nights, mondayUtc(12 * 60), false},
        {"Monday night", weeknights, mondayUtc(23 * 60), true},
        {"the morning after Tuesday", weeknights, mondayUtc(3 * 60, 2), true},
        {"the morning after Sunday", weeknights, mondayUtc(3 * 60), false},
        {"Wednesday night", weeknights, mondayUtc(23 * 60, 2), false},
        {"lunch", lunch, mondayUtc(12 * 60 + 30), true},
        // 10:30 UTC is 12:30 two hours east, 20:30 UTC is 22:30 there.
        {"lunch two hours east", inZone(lunch, 120), mondayUtc(10 * 60 + 30), true},
        {"UTC lunch two hours east", inZone(lunch, 120), mondayUtc(12 * 60 + 30), false},
        {"night five hours west", inZone(nights, -300), mondayUtc(3 * 60, 1), true},  // 22:00 Monday there
        {"weeknight crossing the date line", inZone(weeknights, -300), mondayUtc(3 * 60 + 30), false}, // Sunday there
        {"disabled", Map{{"dndSchedules", Value(Array{Value(schedule(0, 1439, {}, false))})}}, mondayUtc(600), false},
        {"empty period", Map{{"dndSchedules", Value(Array{Value(schedule(600, 600))})}}, mondayUtc(600), false},
        {"no schedules", Map{}, mondayUtc(600), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quiet(row.settings, row.at), row.quiet);
    }
}

// A named zone takes precedence over the stored offset, which is right for only part of the year
// where clocks change.
TEST(NotificationPolicyTest, QuietHoursFollowTheRecipientsNamedZoneAcrossDaylightSaving)
{
    // Stamped in winter in Berlin (60 minutes east); 6 July 2026 is a Monday of summer time (120).
    const Map lunch{{"dndSchedules", Value(Array{Value(schedule(12 * 60, 13 * 60))})}, {"utcOffsetMinutes", Value(60)}};
    // The stored offset of 60 stays in the settings beside the zone, so each case shows which of
    // the two was used.
    const auto zoned = [&](const char *zone) {
        Map settings = lunch;
        settings.set("timeZone", Value(zone));
        return readSettings(settings);
    };
    // 126 days are 18 whole weeks, so this is a Monday again. 10:30 UTC plus 120 minutes falls
    // within lunch; plus 60 it does not, so the two offsets give different answers.
    const std::int64_t summer = mondayUtc(10 * 60 + 30, 126); // 12:30 in Berlin, 11:30 by the stale offset
    const std::int64_t winter = mondayUtc(11 * 60 + 30);      // 12:30 in Berlin
    EXPECT_TRUE(zoned("Europe/Berlin").isQuietAt(summer));
    EXPECT_TRUE(zoned("Europe/Berlin").isQuietAt(winter));
    EXPECT_EQ(zoned("Europe/Berlin").offsetMinutesAt(summer), 120);
    // Without a zone, or with one no database knows, the stored offset stands.
    EXPECT_FALSE(readSettings(lunch).isQuietAt(summer));
    EXPECT_FALSE(zoned("Nowhere/Atlantis").isQuietAt(summer));
    // An unknown zone name is not an error: the answer is the stored 60, and 11:30 is before
    // lunch.
    EXPECT_EQ(zoned("Nowhere/Atlantis").offsetMinutesAt(summer), 60);
}

} // namespace
} // namespace veltrana::backend::notifications
