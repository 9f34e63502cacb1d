// The sections of the conversation sidebar, the collapsed channels and the query over
// conversations.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/screens/shared/conversation_sections.h"
#endif

#include <QTest>
#include <QTimeZone>

namespace veltrana {

namespace {

// Checks the plain functions that sort conversations into sidebar sections, shorten the channel
// list and match a typed query, without any window. The helpers build conversations whose times
// are minutes after one fixed UTC moment, so a larger number means more recent and results do not
// depend on the clock or time zone. Results are reduced to lists of ids, which compares both
// content and order.
QDateTime sidebarTime(int minute)
{
    return QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()).addSecs(minute * 60);
}

// The id doubles as the name, which lets a query test search by it. Without a last message the
// field stays unset, and the functions have to fall back on the creation time.
Conversation sidebarConversation(const QString &id, int created, std::optional<int> lastMessage = std::nullopt,
                                 ConversationType type = ConversationType::channel)
{
    Conversation c;
    c.id = id;
    c.type = type;
    c.name = id;
    c.createdAt = sidebarTime(created);
    if (lastMessage)
        c.lastMessageAt = sidebarTime(*lastMessage);
    return c;
}

QStringList sidebarIds(const std::vector<Conversation> &list)
{
    QStringList out;
    for (const Conversation &c : list)
        out << c.id;
    return out;
}

} // namespace

class ConversationSectionsTest : public QObject
{
    Q_OBJECT

private slots:
    void sectionsSplitUnreadFromTheRest()
    {
        const std::vector<Conversation> channels = {sidebarConversation("general", 0, 50),
                                                    sidebarConversation("random", 1, 10),
                                                    sidebarConversation("design", 2)};
        const std::vector<Conversation> dms = {
            sidebarConversation("dm_a", 3, 40, ConversationType::directMessage),
            sidebarConversation("dm_b", 4, std::nullopt, ConversationType::directMessage)};
        // Its last message at minute 99 is the newest of all, so "pinned" would head the unread
        // section if favourites leaked into it.
        const std::vector<Conversation> favorites = {sidebarConversation("pinned", 5, 99),
                                                     sidebarConversation("elsewhere", 9)};
        const QStringList unread = {"random", "dm_a", "general", "pinned"};
        const ConversationSections sections = buildConversationSections(
            channels, dms, favorites, [&](const Conversation &c) { return unread.contains(c.id); });
        // Most recent first; an unread favourite stays among the favourites only (the unread
        // section draws from the channels and direct messages).
        QCOMPARE(sidebarIds(sections.unread), (QStringList{"general", "dm_a", "random"}));
        QCOMPARE(sidebarIds(sections.channels), QStringList{"design"});
        QCOMPARE(sidebarIds(sections.directMessages), QStringList{"dm_b"});
        QCOMPARE(sidebarIds(sections.favorites), (QStringList{"pinned", "elsewhere"}));
        QVERIFY(!sections.isEmpty());
        // With three empty lists there is no conversation to ask about, so an empty predicate will
        // do.
        QVERIFY(buildConversationSections({}, {}, {}, {}).isEmpty());
    }

    void collapsedChannelsShowTheThreeMostRecent()
    {
        // Four channels without messages: by creation, newest first.
        const std::vector<Conversation> four = {sidebarConversation("a", 1), sidebarConversation("b", 4),
                                                sidebarConversation("c", 2), sidebarConversation("d", 3)};
        // The creation minutes are 4, 3 and 2 for b, d and c; a, at minute 1, is the fourth and
        // drops out.
        QCOMPARE(sidebarIds(visibleChannels(four, false)), (QStringList{"b", "d", "c"}));
        // The expanded list keeps the order it was given; only the shortened one is sorted.
        QCOMPARE(sidebarIds(visibleChannels(four, true)), (QStringList{"a", "b", "c", "d"}));
        // A last message counts over creation.
        const std::vector<Conversation> mixed = {sidebarConversation("old", 0, 90), sidebarConversation("b", 4),
                                                 sidebarConversation("c", 2), sidebarConversation("d", 3)};
        // "old" was created first of all, at minute 0, but its message at minute 90 puts it on
        // top, and now c is left out.
        QCOMPARE(sidebarIds(visibleChannels(mixed, false)), (QStringList{"old", "b", "d"}));
        const std::vector<Conversation> three = {sidebarConversation("x", 1), sidebarConversation("y", 9),
                                                 sidebarConversation("z", 5)};
        // Three channels fit, so nothing is cut and the given order stays. Sorting by creation
        // would have given y, z, x.
        QCOMPARE(sidebarIds(visibleChannels(three, false)), (QStringList{"x", "y", "z"}));
    }

    // A direct message is searched by the title its viewer sees, the other person's name, and not
    // by its own name "dm_1".
    void queriesMatchTheViewersTitle()
    {
        Conversation dm = sidebarConversation("dm_1", 0, std::nullopt, ConversationType::directMessage);
        dm.memberIds = {"me", "ana"};
        dm.memberNames.set("me", "Me");
        dm.memberNames.set("ana", "Ana Reyes");
        // A query of blanks counts as no query and matches everything; the next one shows that
        // outer blanks and case are ignored.
        QVERIFY(conversationMatchesQuery(dm, QStringLiteral("  "), QStringLiteral("me")));
        QVERIFY(conversationMatchesQuery(dm, QStringLiteral(" REYES "), QStringLiteral("me")));
        // "me" occurs in the viewer's own name but not in "Ana Reyes", so a match here would mean
        // that the viewer's name is searched as well.
        QVERIFY(!conversationMatchesQuery(dm, QStringLiteral("me"), QStringLiteral("me")));
        // A channel is matched by its own name, so no viewer is needed and the id may be empty.
        QVERIFY(conversationMatchesQuery(sidebarConversation("Design-Team", 0), QStringLiteral("team"), QString()));
    }
};

VELTRANA_WIDGET_TEST(ConversationSectionsTest);

} // namespace veltrana

#include "conversation_sections_test.moc"
