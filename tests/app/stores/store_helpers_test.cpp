/*
 * Pins two helpers: one cuts text to a limit without leaving part of a character behind, the other
 * tells the latest ticket handed out from the ones before it.
 */
#include "app/stores/store_helpers.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(StoreHelpersTest, CutsNeverSplitAUserPerceivedCharacter)
{
    struct Case
    {
        const char *what;
        QString text;
        qsizetype limit;
        QString expected;
    };
    const QString flag = QStringLiteral("🇳🇿");               // two regional indicators, four units
    const QString family = QStringLiteral("👩‍👩‍👧");          // joined by zero-width joiners
    // The limit counts UTF-16 units, and a character that does not fit whole is dropped. This
    // family takes eight (three pairs and two joiners), so "a" plus the family cut at 5 gives "a",
    // and the family alone cut at 3 gives an empty string.
    const Case cases[] = {
        {"short enough", QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {"plain text", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"surrogate pair across the cut", QStringLiteral("ab😀"), 3, QStringLiteral("ab")},
        {"surrogate pair before the cut", QStringLiteral("ab😀c"), 4, QStringLiteral("ab😀")},
        {"flag across the cut", QStringLiteral("a") + flag, 4, QStringLiteral("a")},
        {"joined emoji across the cut", QStringLiteral("a") + family + QStringLiteral("b"), 5, QStringLiteral("a")},
        {"combining accent across the cut", QStringLiteral("ae\u0301"), 2, QStringLiteral("a")},
        {"a first character longer than the limit", family, 3, QString()},
        {"no room", QStringLiteral("abc"), 0, QString()},
    };
    for (const auto &each : cases)
        EXPECT_EQ(cutAtGraphemeBoundary(each.text, each.limit), each.expected) << each.what;
}

TEST(StoreHelpersTest, OnlyTheLatestTicketIsCurrent)
{
    LatestOnly latest;
    const auto first = latest.begin();
    EXPECT_TRUE(latest.isCurrent(first));
    const auto second = latest.begin();
    EXPECT_FALSE(latest.isCurrent(first));
    EXPECT_TRUE(latest.isCurrent(second));
    // After this even the newest ticket is stale, though no later one was handed out.
    latest.invalidate();
    EXPECT_FALSE(latest.isCurrent(second));
}

} // namespace
} // namespace veltrana
