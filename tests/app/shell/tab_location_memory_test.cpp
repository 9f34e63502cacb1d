// The tab-location memory: which locations it keeps, per workspace, in the preferences.

#include "tests/app/ui/widget_test_support.h"

#include "tests/app/shell/registered_preferences.h"

#include "app/shell/navigation/tab_location_memory.h"

#include <QTest>

namespace veltrana {

namespace {

// The preferences, read and written as the memory's entries.
struct TabPreferences : test::RegisteredPreferences
{
    // Reads the raw text of one workspace's entry. A missing key comes back as an empty string, so
    // this cannot tell a removed entry from an empty one; tests of removal ask settings->contains
    // instead.
    QString stored(const QString &workspaceId) const
    {
        return settings->value(QStringLiteral("tabLocations:") + workspaceId).toString();
    }
    // Writes the entry directly, without going through the memory. Tests use it to plant earlier
    // or malformed contents, or a marker that shows whether the memory has written since.
    void store(const QString &workspaceId, const QString &text)
    {
        settings->setValue(QStringLiteral("tabLocations:") + workspaceId, text);
    }
};

using Locations = std::vector<std::pair<int, QString>>;

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Because this Q_OBJECT class is defined in a source file, the moc output has to be
// included at the end of it.
class TabLocationMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void onlyTabOwnedLocationsAreKept_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("kept");
        for (const char *kept : {"/messaging", "/projects", "/profile", "/conversation/c1", "/project/p1",
                                 "/project/p1/task/t1", "/my-tasks"})
            QTest::newRow(kept) << QString::fromLatin1(kept) << true;
        // Several of these are near misses of the kept rows, so matching by prefix would not pass:
        // "/profile/connections" and "/messaging/x" extend a kept path, and "/conversation" lacks
        // the id that "/conversation/c1" has.
        for (const char *dropped : {"/search", "/profile/connections", "/activity", "/task/p1/t1", "/messaging/x",
                                    "/workspaces/settings", "/conversation", ""})
            QTest::newRow(dropped) << QString::fromLatin1(dropped) << false;
    }

    void onlyTabOwnedLocationsAreKept()
    {
        QFETCH(QString, location);
        QFETCH(bool, kept);
        QCOMPARE(TabLocationMemory::isTabHome(location), kept);
        // Each row gets a new, unbound memory, so no earlier location can answer for tab 0. A
        // refused location leaves no entry and the fallback is returned: recording "/search"
        // yields "/messaging".
        TabLocationMemory memory;
        memory.record(0, location);
        QCOMPARE(memory.locationFor(0, QStringLiteral("/messaging")), kept ? location : QStringLiteral("/messaging"));
    }

    void eachWorkspaceRemembersItsOwnLocations()
    {
        TabPreferences preferences;
        TabLocationMemory memory;
        memory.bindWorkspace(QStringLiteral("A"));
        memory.record(0, QStringLiteral("/conversation/c1"));
        memory.record(1, QStringLiteral("/projects"));
        // The text is compared exactly, so the entry must be compact JSON with the tab indexes as
        // string keys in this order. It is already there after record, with no separate save step.
        QCOMPARE(preferences.stored(QStringLiteral("A")), QStringLiteral(R"({"0":"/conversation/c1","1":"/projects"})"));
        QCOMPARE(memory.locationFor(1, QStringLiteral("/x")), QStringLiteral("/projects"));
        // Tab 2 has no recorded location, so the caller's fallback is returned.
        QCOMPARE(memory.locationFor(2, QStringLiteral("/profile")), QStringLiteral("/profile"));

        // Recording the same location again writes nothing.
        preferences.store(QStringLiteral("A"), QStringLiteral("marker"));
        memory.record(1, QStringLiteral("/projects"));
        QCOMPARE(preferences.stored(QStringLiteral("A")), QStringLiteral("marker"));
        // A changed location replaces the whole entry from what is in memory; the marker is not
        // read back, and tab 0 survives.
        memory.record(1, QStringLiteral("/my-tasks"));
        QCOMPARE(preferences.stored(QStringLiteral("A")), QStringLiteral(R"({"0":"/conversation/c1","1":"/my-tasks"})"));

        // Another workspace starts empty and is written at once; coming back restores A.
        memory.bindWorkspace(QStringLiteral("B"));
        QCOMPARE(memory.locations(), Locations{});
        QCOMPARE(preferences.stored(QStringLiteral("B")), QStringLiteral("{}"));
        memory.bindWorkspace(QStringLiteral("A"));
        QCOMPARE(memory.locations(),
                 (Locations{{0, QStringLiteral("/conversation/c1")}, {1, QStringLiteral("/my-tasks")}}));

        // No workspace: forgotten in memory, kept in the preferences.
        memory.bindWorkspace(std::nullopt);
        QCOMPARE(memory.locations(), Locations{});
        QCOMPARE(preferences.stored(QStringLiteral("A")), QStringLiteral(R"({"0":"/conversation/c1","1":"/my-tasks"})"));

        // A restart: a new memory bound to A reads them back.
        TabLocationMemory restarted;
        restarted.bindWorkspace(QStringLiteral("A"));
        QCOMPARE(restarted.locationFor(0, QStringLiteral("/messaging")), QStringLiteral("/conversation/c1"));
    }

    // The first binding merges by tab. Tab 0 is in both places and the recorded
    // "/conversation/new" wins; tab 2 is only stored, so "/profile" is taken over.
    void locationsRecordedBeforeTheFirstBindingWin()
    {
        TabPreferences preferences;
        preferences.store(QStringLiteral("A"), QStringLiteral(R"({"0":"/conversation/old","2":"/profile"})"));
        TabLocationMemory memory;
        memory.record(0, QStringLiteral("/conversation/new"));
        // Recording while unbound must leave the stored entry alone.
        QCOMPARE(preferences.stored(QStringLiteral("A")), QStringLiteral(R"({"0":"/conversation/old","2":"/profile"})"));
        memory.bindWorkspace(QStringLiteral("A"));
        QCOMPARE(memory.locations(),
                 (Locations{{0, QStringLiteral("/conversation/new")}, {2, QStringLiteral("/profile")}}));
        // The merged result is written back by the binding itself.
        QCOMPARE(preferences.stored(QStringLiteral("A")), QStringLiteral(R"({"0":"/conversation/new","2":"/profile"})"));
    }

    void badStoredValuesAreReadAsFarAsTheyAreValid_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("rewritten");
        // Each member is judged by itself: "/search" is not a tab's own location, "x" is not a tab
        // index and 5 is not a string, so only tab 2 remains.
        QTest::newRow("mixed members") << QStringLiteral(R"({"0":"/search","x":"/projects","1":5,"2":"/profile"})")
                                       << QStringLiteral(R"({"2":"/profile"})");
        QTest::newRow("not json") << QStringLiteral("{not json") << QStringLiteral("{}");
        QTest::newRow("not an object") << QStringLiteral(R"(["/messaging"])") << QStringLiteral("{}");
        QTest::newRow("empty") << QString() << QStringLiteral("{}");
    }

    void badStoredValuesAreReadAsFarAsTheyAreValid()
    {
        QFETCH(QString, stored);
        QFETCH(QString, rewritten);
        TabPreferences preferences;
        preferences.store(QStringLiteral("A"), stored);
        TabLocationMemory memory;
        // Binding alone reads the entry and rewrites it in its valid form; no record call is
        // needed.
        memory.bindWorkspace(QStringLiteral("A"));
        QCOMPARE(preferences.stored(QStringLiteral("A")), rewritten);
    }

    // Clearing removes the bound workspace's key altogether, empties the memory and unbinds it,
    // while the entry of B stays as it was.
    void clearForgetsTheBoundWorkspaceOnly()
    {
        TabPreferences preferences;
        preferences.store(QStringLiteral("B"), QStringLiteral(R"({"1":"/projects"})"));
        TabLocationMemory memory;
        memory.bindWorkspace(QStringLiteral("A"));
        memory.record(0, QStringLiteral("/conversation/c1"));
        memory.clear();
        QVERIFY(!preferences.settings->contains(QStringLiteral("tabLocations:A")));
        QCOMPARE(preferences.stored(QStringLiteral("B")), QStringLiteral(R"({"1":"/projects"})"));
        QCOMPARE(memory.locations(), Locations{});
        QCOMPARE(memory.boundWorkspaceId(), std::nullopt);
        // Later records live in memory only until a workspace is bound.
        memory.record(0, QStringLiteral("/messaging"));
        // The key of A must not reappear, which it would if clear had left the memory bound.
        QVERIFY(!preferences.settings->contains(QStringLiteral("tabLocations:A")));
    }

    // No TabPreferences is created here, so binding, recording and clearing have to work on the
    // in-memory locations alone.
    void withoutPreferencesEverythingWorksInMemory()
    {
        TabLocationMemory memory;
        memory.bindWorkspace(QStringLiteral("A"));
        memory.record(1, QStringLiteral("/project/p1"));
        QCOMPARE(memory.locationFor(1, QStringLiteral("/projects")), QStringLiteral("/project/p1"));
        memory.clear();
        QCOMPARE(memory.locationFor(1, QStringLiteral("/projects")), QStringLiteral("/projects"));
    }
};

VELTRANA_WIDGET_TEST(TabLocationMemoryTest);

} // namespace veltrana

#include "tab_location_memory_test.moc"
