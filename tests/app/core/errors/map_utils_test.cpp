/*
 * Checks the conversion of Qt values into data that can be sent or stored as JSON-like maps.
 * modifyMapRecursively yields a backend::Map in which times have become ISO text by the format
 * isoUtcText shows, while deepConvertToMapStringDynamic stays within QVariant and only makes the
 * maps text-keyed. Both descend through nested maps and lists, so the inputs mix key types and
 * depths.
 */
#include "app/core/utils/map_utils.h"

#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(MapUtilsTest, IsoUtcTextHasMillisecondsAndMicrosecondsWhenPresent)
{
    // The second number is nanoseconds: 678'000'000 is 678 ms and gives three digits. In the last
    // case 1'002'000 is 1002 microseconds, which three digits cannot hold, so six are written:
    // .001002.
    EXPECT_EQ(isoUtcText(backend::Timestamp{1704164645, 678'000'000}), "2024-01-02T03:04:05.678Z");
    EXPECT_EQ(isoUtcText(backend::Timestamp{0, 0}), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoUtcText(backend::Timestamp{0, 1'002'000}), "1970-01-01T00:00:00.001002Z");
}

TEST(MapUtilsTest, ModifyMapNormalisesNestedValues)
{
    const backend::Timestamp at{1704164645, 678'000'000};
    QVariantMap inner;
    inner.insert(QStringLiteral("when"), QVariantList{QVariant::fromValue(at), 3});
    QVariantMap input;
    input.insert(QStringLiteral("text"), QStringLiteral("hi"));
    input.insert(QStringLiteral("count"), 2);
    input.insert(QStringLiteral("ratio"), 0.5);
    input.insert(QStringLiteral("flag"), true);
    input.insert(QStringLiteral("none"), QVariant());
    input.insert(QStringLiteral("inner"), inner);
    // A set does not become an array: it is turned into the text "{a}".
    input.insert(QStringLiteral("tags"), QVariant::fromValue(QSet<QString>{QStringLiteral("a")}));
    input.insert(QStringLiteral("day"), QVariant::fromValue(Qt::Monday));
    input.insert(QStringLiteral("byId"), QVariant::fromValue(QMap<int, QString>{{7, QStringLiteral("seven")}}));
    // The zone is 3600 seconds ahead of UTC, so 04:04:05 local time is expected as 03:04:05Z.
    input.insert(QStringLiteral("localTime"),
                 QDateTime(QDate(2024, 1, 2), QTime(4, 4, 5), QTimeZone(3600)));
    // A backend::Value inside a QVariant is walked as well, so the timestamps in its map and array
    // also become text.
    input.insert(QStringLiteral("value"),
                 QVariant::fromValue(backend::Value(backend::Map{{"at", at}, {"list", backend::Array{at}}})));

    const backend::Map expected{
        {"byId", backend::Map{{"7", "seven"}}},
        {"count", 2},
        {"day", "Monday"},
        {"flag", true},
        {"inner", backend::Map{{"when", backend::Array{"2024-01-02T03:04:05.678Z", 3}}}},
        {"localTime", "2024-01-02T03:04:05.000Z"},
        {"none", nullptr},
        {"ratio", 0.5},
        {"tags", "{a}"},
        {"text", "hi"},
        {"value", backend::Map{{"at", "2024-01-02T03:04:05.678Z"}, {"list", backend::Array{"2024-01-02T03:04:05.678Z"}}}},
    };
    EXPECT_EQ(modifyMapRecursively(input), expected);
}

TEST(MapUtilsTest, ModifyMapTurnsKeysOfAnyTypeIntoText)
{
    const QVariant byNumber = QVariant::fromValue(QMap<int, QVariant>{{1, QStringLiteral("a")}, {2, 2.5}});
    EXPECT_EQ(modifyMapRecursively(byNumber), (backend::Map{{"1", "a"}, {"2", 2.5}}));
    // The top level has to be a map; a bare number is refused with an exception instead of giving
    // an empty map.
    EXPECT_THROW(modifyMapRecursively(QVariant(5)), std::invalid_argument);
}

TEST(MapUtilsTest, DeepConvertGivesTextKeysAndConvertsMapsInLists)
{
    QVariantMap nested;
    nested.insert(QStringLiteral("x"), QVariant::fromValue(QMap<int, QString>{{3, QStringLiteral("c")}}));
    // Covers three kinds of list element: a map, whose keys need converting, an inner list and a
    // plain string.
    const QVariantList list{QVariant::fromValue(QMap<int, int>{{4, 4}}), QVariantList{1, 2}, QStringLiteral("s")};
    const QVariant input = QVariant::fromValue(QMap<int, QVariant>{{1, nested}, {2, list}, {5, 5}});

    const QVariantMap out = deepConvertToMapStringDynamic(input);
    ASSERT_EQ(out.keys(), (QStringList{"1", "2", "5"}));
    EXPECT_EQ(out.value("1").toMap().value("x").toMap().value("3").toString(), "c");
    const QVariantList convertedList = out.value("2").toList();
    ASSERT_EQ(convertedList.size(), 3);
    // Checks the stored type itself, since a QMap<int, int> left as it was would not be a
    // QVariantMap.
    EXPECT_EQ(convertedList[0].metaType().id(), QMetaType::QVariantMap);
    EXPECT_EQ(convertedList[0].toMap().value("4").toInt(), 4);
    EXPECT_EQ(convertedList[1].toList(), (QVariantList{1, 2}));
    EXPECT_EQ(out.value("5").toInt(), 5);
}

} // namespace
} // namespace veltrana
