/*
 * Checks how notification and notification settings records are read from backend maps and written
 * back. Each test starts from a map that is complete, sparse or partly wrong, decodes it with
 * records::fromJson and compares fields or derived values; some then encode the record with
 * records::toJsonMap. Together they fix the line between input that falls back to a default or to
 * unknown and input that throws RecordError. The tests share no state, since the helpers build or
 * copy a map on each call.
 */
#include "app/core/records/record_errors.h"
#include "app/data/models/app_notification.h"
#include "app/data/models/notification_settings.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using backend::Array;
using backend::Map;
using backend::Value;
using Level = ConversationNotificationLevel;

// The valid starting point that single tests then break in one key. readAt is present but null,
// which makes the record unread, and optional keys such as taskId and actorName are left out on
// purpose.
Map notificationData()
{
    return Map{{"id", Value("n1")},
               {"recipientId", Value("ann")},
               {"type", Value("taskAssigned")},
               {"title", Value("Ben assigned you")},
               {"body", Value("Write the plan")},
               {"createdAt", Value(backend::Timestamp::fromMillis(1'700'000'000'000))},
               {"readAt", Value()}};
}

// Takes the map by value, so the change stays in the returned copy and calls can be nested inside
// one expectation.
Map with(Map data, const std::string &key, Value value)
{
    data.set(key, std::move(value));
    return data;
}

Map without(Map data, const std::string &key)
{
    data.erase(key);
    return data;
}

TEST(NotificationRecordsTest, NotificationsReadLenientlyButNeedTheirIds)
{
    const AppNotification plain = records::fromJson<AppNotification>(notificationData());
    EXPECT_EQ(plain.type, NotificationType::taskAssigned);
    EXPECT_TRUE(plain.isUnread());
    EXPECT_EQ(plain.taskId, std::nullopt);

    EXPECT_EQ(records::fromJson<AppNotification>(with(notificationData(), "type", Value("poke"))).type,
              NotificationType::unknown);
    EXPECT_EQ(records::fromJson<AppNotification>(without(notificationData(), "type")).type, NotificationType::unknown);
    EXPECT_EQ(records::fromJson<AppNotification>(without(notificationData(), "title")).title, QString());
    // The ids are the strict part: a missing recipientId throws, and so does an id of the wrong
    // type, whereas a missing title just reads as an empty string.
    EXPECT_THROW(records::fromJson<AppNotification>(without(notificationData(), "recipientId")), records::RecordError);
    EXPECT_THROW(records::fromJson<AppNotification>(with(notificationData(), "id", Value(7))), records::RecordError);

    // Written back with every key, optional ones as null.
    const Map written = records::toJsonMap(plain);
    // The input had 7 keys, so writing supplied the other 7. The lookup on the next line depends
    // on that, because it dereferences the result for a key the input never had.
    EXPECT_EQ(written.size(), 14u);
    EXPECT_TRUE(written.find("actorName")->isNull());
    EXPECT_EQ(records::fromJson<AppNotification>(written), plain);
}

TEST(NotificationRecordsTest, SettingsDefaultsAndDerivedLevels)
{
    const NotificationSettings empty = records::fromJson<NotificationSettings>(Map{});
    EXPECT_EQ(empty, NotificationSettings::defaults());
    EXPECT_EQ(empty.effectiveMessageLevel(), Level::all);

    const auto settings = [](Map data) { return records::fromJson<NotificationSettings>(data); };
    // Without a messageLevel the level is derived from the boolean: false gives none, while the
    // field itself stays unset.
    const NotificationSettings quiet = settings(Map{{"messageNotifications", Value(false)}});
    EXPECT_TRUE(quiet.allowNotifications && quiet.projectNotifications && quiet.threadReplyNotifications
                && quiet.directMessagesAlwaysNotify);
    EXPECT_EQ(quiet.messageLevel, std::nullopt);
    EXPECT_EQ(quiet.effectiveMessageLevel(), Level::none);

    const NotificationSettings mentions =
        settings(Map{{"messageNotifications", Value(false)}, {"messageLevel", Value("mentions")}});
    // An explicit messageLevel wins over messageNotifications being false.
    EXPECT_EQ(mentions.effectiveMessageLevel(), Level::mentions);
    EXPECT_TRUE(mentions.isMentionsOnly());
    // An unrecognised name is kept as unknown in the field, and the effective level then resolves
    // to all.
    EXPECT_EQ(settings(Map{{"messageLevel", Value("loud")}}).messageLevel, Level::unknown);
    EXPECT_EQ(settings(Map{{"messageLevel", Value("loud")}}).effectiveMessageLevel(), Level::all);

    // c1 is both muted and given a level, c2 is just muted, c3 has an unrecognised name, c4 a
    // value that is not a string, and c9 appears nowhere and so takes the overall level, mentions.
    const NotificationSettings perConversation = settings(
        Map{{"mutedConversationIds", Value(Array{Value("c1"), Value("c2")})},
            {"messageLevel", Value("mentions")},
            {"conversationLevels", Value(Map{{"c1", Value("all")}, {"c3", Value("shouting")}, {"c4", Value(3)}})},
            {"utcOffsetMinutes", Value(120.7)}});
    EXPECT_EQ(perConversation.effectiveLevelFor("c1"), Level::all);  // its own level beats muting
    EXPECT_EQ(perConversation.effectiveLevelFor("c2"), Level::none); // muted
    // The result is all, not the overall mentions, so an unknown level of a conversation does not
    // fall through to the general one.
    EXPECT_EQ(perConversation.effectiveLevelFor("c3"), Level::all);  // a name that is no level
    EXPECT_EQ(*perConversation.conversationLevels.find("c4"), Level::unknown);
    EXPECT_EQ(perConversation.effectiveLevelFor("c9"), Level::mentions);
    // Fractions are cut off, not rounded: 120.7 gives 120, where rounding would give 121.
    EXPECT_EQ(perConversation.utcOffsetMinutes, 120);

    // Unknown levels disappear when written.
    const Map written = records::toJsonMap(perConversation);
    // Both c3 and c4 were held as unknown, so c1 alone survives and a round trip does not restore
    // them.
    EXPECT_EQ(written.find("conversationLevels")->asMap(), (Map{{"c1", Value("all")}}));
    EXPECT_EQ(written.size(), 12u);
    // Null counts as no levels at all, but a value of another type throws.
    EXPECT_EQ(settings(Map{{"conversationLevels", Value()}}).conversationLevels.size(), 0u);
    EXPECT_THROW(settings(Map{{"conversationLevels", Value("all")}}), records::RecordError);

    // copyWith keeps the rest.
    const NotificationSettings changed =
        records::copyWith(perConversation, records::change(&NotificationSettings::allowNotifications, false));
    EXPECT_FALSE(changed.allowNotifications);
    EXPECT_EQ(changed.conversationLevels, perConversation.conversationLevels);
}

TEST(NotificationRecordsTest, QuietHourSchedules)
{
    const DoNotDisturbSchedule schedule = records::fromJson<DoNotDisturbSchedule>(
        Map{{"startMinute", Value(1320)}, {"weekdays", Value(Array{Value(1), Value(6.9)})}});
    // enabled and endMinute are missing from the map, so these two checks pin their defaults.
    EXPECT_TRUE(schedule.enabled);
    EXPECT_EQ(schedule.endMinute, 0);
    EXPECT_EQ(schedule.weekdays, (QList<int>{1, 6}));

    const struct
    {
        int minute;
        // Minutes past the end of the day wrap: 1500 - 1440 = 60, which is 01:00. A negative
        // minute does not count back from midnight: -30 gives 00:30, not 23:30.
        const char *label;
    } labels[] = {{0, "00:00"}, {1439, "23:59"}, {1500, "01:00"}, {-30, "00:30"}, {65, "01:05"}};
    for (const auto &row : labels) {
        DoNotDisturbSchedule s;
        s.startMinute = row.minute;
        s.endMinute = row.minute;
        EXPECT_EQ(s.startLabel(), QString::fromLatin1(row.label)) << row.minute;
        EXPECT_EQ(s.endLabel(), QString::fromLatin1(row.label)) << row.minute;
    }
}

} // namespace
} // namespace veltrana
