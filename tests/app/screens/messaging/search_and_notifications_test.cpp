// The global search page and the notifications page, signed in over an in-process backend
// with the access rules on: the debounce and the latest query, each result kind opening its
// target, the empty and no-results states; the notifications' read states, paging, marking
// all read over more than one write batch, opening a notification's target, and the relative
// times.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/message_repository.h"
#include "app/screens/messaging/messaging_search_screen.h"
#include "app/screens/messaging/notifications_screen.h"
#include "app/screens/shared/tile_list.h"
#include "app/shell/router/layout_navigation.h"
#include "app/stores/messaging_search_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/notifications_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/widgets/glass_search_field.h"
#endif

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;
using test::SignedInFrame;

// What the search page's rows say: "L:<label>" for section labels, "<title>|<subtitle>" for
// tiles ("~" before a struck-through title), gaps left out.
QStringList searchRowsOf(const TileListModel *model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) {
        const TileListRow &row = model->row(i);
        if (row.kind == TileListRow::Kind::label)
            out << QStringLiteral("L:") + row.title;
        else if (row.kind == TileListRow::Kind::tile)
            out << (row.strikeThrough ? QStringLiteral("~") : QString()) + row.title + QLatin1Char('|') + row.subtitle;
    }
    return out;
}

// Bea's workspace "Harbour" with Ann, a channel "design", a project "Design system" with two
// tasks of Bea's (one done), and a message of Ann's about design in the channel.
struct SearchFixture
{
    SearchFixture()
    {
        workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.ann.joinOnInvitation(frame.clock, frame.bea, workspace);
        channel = frame.bea.createChannel(frame.clock, workspace, QStringLiteral("design"), {frame.ann.uid()});
        project = Project::initial(workspace.id, QStringLiteral("Design system"), std::nullopt, 0xFF336699,
                                   frame.bea.uid());
        test::drive(frame.clock, frame.bea.projects.createProject(project));
        for (const auto &[title, done] : {std::pair{QStringLiteral("Design review"), false},
                                          std::pair{QStringLiteral("Design tokens"), true}}) {
            ProjectTask task = ProjectTask::initial(workspace.id, project.id, project.columns[0].id, 1024, title,
                                                    frame.bea.uid());
            task.assignees.set(frame.bea.uid(), QStringLiteral("Bea"));
            task.assigneeIds = {frame.bea.uid()};
            if (done)
                task.completedAt = QDateTime::currentDateTimeUtc();
            test::drive(frame.clock, frame.bea.tasks.createTask(task));
            tasks.push_back(task);
        }
        Message message;
        message.id = QStringLiteral("m-design");
        message.conversationId = channel.id;
        message.workspaceId = workspace.id;
        message.senderId = frame.ann.uid();
        message.senderName = QStringLiteral("Ann");
        message.content = TextMessageContent{QStringLiteral("The design crit moves to Friday"), {}, {}};
        message.createdAt = QDateTime::currentDateTimeUtc();
        test::drive(frame.clock, MessageRepository(*frame.ann.client.database, sharedLogger()).sendMessage(message));
    }

    // The search page, pushed over the messaging home (by Control+K with byShortcut).
    MessagingSearchScreen *openSearch(bool byShortcut = false)
    {
        if (!frame.app && !frame.start(QSize(1100, 760)))
            return nullptr;
        // My tasks load with the workspace; the search lists what the stores hold.
        test::waitUntil([&] {
            frame.settle(50ms);
            const auto myTasks = frame.store<MyTasksStore>();
            return myTasks && myTasks->tasks.peek().size() == tasks.size();
        });
        if (byShortcut)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.window(), Qt::Key_K,
                            Qt::ControlModifier);
        else
            frame.router().pushNamed(QStringLiteral("messagingSearch"));
        MessagingSearchScreen *screen = nullptr;
        test::waitUntil([&] {
            frame.settle(50ms);
            for (MessagingSearchScreen *candidate : frame.app->findChildren<MessagingSearchScreen *>())
                if (candidate->isVisible() && candidate->list())
                    screen = candidate;
            return screen != nullptr;
        });
        return screen;
    }

    // Types the query, presses Enter, and waits for the message part.
    void searchFor(MessagingSearchScreen *screen, const QString &query)
    {
        screen->field()->lineEdit()->clear();
        QTest::keyClicks(screen->field()->lineEdit(), query);
        QTest::keyClick(screen->field()->lineEdit(), Qt::Key_Return);
        test::waitUntil([&] {
            frame.settle(50ms);
            return !screen->store()->searching.peek() && screen->store()->query.peek() == query;
        });
    }

    SignedInFrame frame;
    Workspace workspace;
    Conversation channel;
    Project project;
    std::vector<ProjectTask> tasks;
};

// Bea signed in with one workspace, and `count` notifications for her written as the backend
// writes them, each a minute older than the one before it, unread unless `read`.
struct InboxFixture
{
    InboxFixture() { workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour")); }

    void add(int count, const QString &prefix, const char *type = "taskAssigned",
             bool read = false, const QString &body = QStringLiteral("Body"))
    {
        const std::string uid = frame.bea.client.uid;
        std::vector<backend::Write> writes;
        for (int i = 0; i < count; ++i) {
            const std::string id = prefix.toStdString() + std::to_string(i);
            backend::Map data{{"id", backend::Value(id)},
                              {"recipientId", backend::Value(uid)},
                              {"workspaceId", backend::Value(workspace.id.toStdString())},
                              {"type", backend::Value(std::string(type))},
                              {"title", backend::Value("T " + id)},
                              {"body", backend::Value(body.toStdString())},
                              {"createdAt", backend::Value(backend::Timestamp::fromMillis(
                                                appNow().toMSecsSinceEpoch() - (++_age) * 60'000))},
                              {"readAt", read ? backend::Value(backend::Timestamp::fromMillis(
                                                    appNow().toMSecsSinceEpoch()))
                                              : backend::Value()}};
            writes.push_back(backend::Write::set(backend::DocumentPath::parse("users/" + uid + "/notifications/" + id),
                                                 std::move(data)));
            if (writes.size() == 500)
                frame.services.backend().serverStore().commit(backend::CallerContext::system(),
                                                              std::exchange(writes, {}));
        }
        if (!writes.empty())
            frame.services.backend().serverStore().commit(backend::CallerContext::system(), std::move(writes));
    }

    NotificationsScreen *openInbox()
    {
        if (!frame.app && !frame.start(QSize(1100, 760)))
            return nullptr;
        frame.router().pushNamed(QStringLiteral("activity"));
        NotificationsScreen *screen = nullptr;
        test::waitUntil([&] {
            frame.settle(50ms);
            screen = frame.app->findChild<NotificationsScreen *>();
            return screen && screen->isVisible() && screen->list();
        });
        return screen;
    }

    int unreadStored()
    {
        int unread = 0;
        const auto found = frame.services.backend().serverStore().run(
            backend::CallerContext::system(),
            backend::Query::collection(
                backend::CollectionPath::fromSegments({"users", frame.bea.client.uid, "notifications"})));
        for (const auto &document : found.documents)
            if (const backend::Value *readAt = document.data.find("readAt"); !readAt || !readAt->isTimestamp())
                ++unread;
        return unread;
    }

    SignedInFrame frame;
    Workspace workspace;

private:
    std::int64_t _age = 0;
};

QStringList inboxRowsOf(const TileListModel *model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) {
        const TileListRow &row = model->row(i);
        if (row.kind == TileListRow::Kind::loader)
            out << QStringLiteral("loader");
        else
            out << (row.tinted ? QStringLiteral("*") : QString()) + row.title;
    }
    return out;
}

} // namespace

class SearchAndNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void searchStartsOnTheHintAndDebouncesTyping()
    {
        SearchFixture f;
        MessagingSearchScreen *screen = f.openSearch();
        QVERIFY(screen);
        QVERIFY(screen->hint()->isVisible());
        QCOMPARE(screen->hint()->text(), QStringLiteral("Search channels, people, projects, tasks and messages"));
        QCOMPARE(QApplication::focusWidget(), screen->field()->lineEdit());

        // Two keys 200 ms apart: one search, 350 ms after the last, with both characters.
        QTest::keyClick(screen->field()->lineEdit(), Qt::Key_D);
        f.frame.settle(200ms);
        QTest::keyClick(screen->field()->lineEdit(), Qt::Key_E);
        f.frame.settle(200ms);
        QCOMPARE(screen->store()->query.peek(), QString());
        f.frame.settle(200ms);
        QCOMPARE(screen->store()->query.peek(), QStringLiteral("de"));

        // Blanks only: the hint, not the no-results text.
        f.searchFor(screen, QStringLiteral("   "));
        QVERIFY(screen->hint()->isVisible());
        QVERIFY(!screen->noResults()->isVisible());

        // Nothing matches: the no-results text with the trimmed query, once nothing runs.
        f.searchFor(screen, QStringLiteral(" zzz "));
        QVERIFY(!screen->hint()->isVisible());
        QVERIFY(screen->noResults()->isVisible());
        QCOMPARE(screen->noResults()->text(), QStringLiteral("No results for \"zzz\""));
        QVERIFY(!screen->loader()->isVisible());
        QVERIFY(!screen->list()->isVisible());

        // The latest query wins: a search typed after it replaces its results at once.
        f.searchFor(screen, QStringLiteral("design"));
        QVERIFY(screen->list()->isVisible());
        QVERIFY(!screen->noResults()->isVisible());

        // Cancel: the hint again, the typed text stays.
        QTest::mouseClick(screen->field()->cancelButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(screen->hint()->isVisible());
        QCOMPARE(screen->field()->text(), QStringLiteral("design"));
    }

    void searchListsEachKindInItsSection()
    {
        SearchFixture f;
        MessagingSearchScreen *screen = f.openSearch();
        QVERIFY(screen);
        f.searchFor(screen, QStringLiteral("design"));
        const QStringList rows = searchRowsOf(screen->list()->listModel());
        QCOMPARE(rows.mid(0, 2), (QStringList{"L:Conversations", "design|"}));
        QCOMPARE(rows.mid(2, 2), (QStringList{"L:Projects", "Design system|"}));
        QCOMPARE(rows.at(4), QStringLiteral("L:Tasks"));
        QVERIFY(rows.contains(QStringLiteral("Design review|Design system")));
        QVERIFY(rows.contains(QStringLiteral("~Design tokens|Design system")));
        QCOMPARE(rows.at(7), QStringLiteral("L:Messages"));
        QVERIFY2(rows.at(8).startsWith(QStringLiteral("The design crit moves to Friday|Ann · #design · ")),
                 qPrintable(rows.at(8)));

        // The completed task: the filled check in the fixed green.
        const TileListModel *model = screen->list()->listModel();
        const TileListRow &done = model->row(model->rowOf(QStringLiteral("task:") + f.project.id + QLatin1Char('/') +
                                                          f.tasks[1].id));
        QCOMPARE(done.glyph, QStringLiteral("checkCircleFill"));
        QCOMPARE(done.glyphColor, std::optional<QColor>(QColor::fromRgba(0xFF2ECC71u)));

        // People: Ann by her e-mail (no display name), with her presence; never Bea herself.
        f.searchFor(screen, QStringLiteral("example.com"));
        QCOMPARE(searchRowsOf(model), (QStringList{"L:People", f.frame.ann.email() + QLatin1Char('|') +
                                                                   f.frame.ann.email()}));
        QCOMPARE(model->row(1).presence, std::optional<PresenceType>(PresenceType::offline));
    }

    // Reached by Control+K, the search is worked from the keyboard alone: Down from the field
    // to the first result, Up and Down over the section labels, Up from the first back to the
    // field, Enter opens.
    void theSearchPageReachedByTheShortcutIsWorkedByTheKeyboard()
    {
        SearchFixture f;
        MessagingSearchScreen *screen = f.openSearch(true);
        QVERIFY(screen);
        f.searchFor(screen, QStringLiteral("design"));
        const TileListModel *model = screen->list()->listModel();
        QCOMPARE(searchRowsOf(model).mid(0, 4),
                 (QStringList{"L:Conversations", "design|", "L:Projects", "Design system|"}));
        QLineEdit *field = screen->field()->lineEdit();
        TileListView *list = screen->list();
        // The title of the current row (the rows between the sections have none).
        const auto current = [&] {
            return list->currentIndex().isValid() ? model->row(list->currentIndex().row()).title : QString();
        };

        QTest::keyClick(field, Qt::Key_Down);
        QVERIFY(list->hasFocus());
        QCOMPARE(current(), QStringLiteral("design"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(current(), QStringLiteral("Design system"));
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(current(), QStringLiteral("design"));
        QTest::keyClick(list, Qt::Key_Up);
        QVERIFY(field->hasFocus());
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        f.frame.settle();
        QTRY_COMPARE(f.frame.router().location(), QStringLiteral("/project/") + f.project.id);
    }

    // The section labels, the rows and the ring of the current row keep clear of the page's
    // sides: nothing is drawn in the list's padding.
    void theResultsKeepClearOfThePageSides()
    {
        SearchFixture f;
        MessagingSearchScreen *screen = f.openSearch(true);
        QVERIFY(screen);
        f.searchFor(screen, QStringLiteral("design"));
        TileListView *list = screen->list();
        QTest::keyClick(screen->field()->lineEdit(), Qt::Key_Down);
        QVERIFY(list->hasFocus() && list->currentIndex().isValid());
        f.frame.settle();
        const QImage shown = test::render(list->viewport());
        const int lastRow = list->listModel()->rowCount() - 1;
        const int bottom = list->visualRect(list->listModel()->index(lastRow)).bottom();
        QVERIFY(bottom > 0);
        const QColor page = shown.pixelColor(shown.width() / 2, 1); // above the first label's text
        for (int y = 0; y <= std::min(bottom, shown.height() - 1); ++y)
            for (const int x : {0, 4, 8, 12, shown.width() - 13, shown.width() - 9, shown.width() - 5, shown.width() - 1})
                QVERIFY2(test::near(shown.pixelColor(x, y), page, 6),
                         qPrintable(QStringLiteral("ink at %1,%2: %3 on %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(shown.pixelColor(x, y).name(), page.name())));
    }

    // Escape closes a full page as it closes a sheet, from wherever the keyboard is on it.
    void escapeClosesFullPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("search") << QStringLiteral("/search");
        QTest::newRow("activity") << QStringLiteral("/activity");
        QTest::newRow("privacy policy") << QStringLiteral("/privacy");
        QTest::newRow("invitations") << QStringLiteral("/workspaces/invitations");
    }
    void escapeClosesFullPages()
    {
        QFETCH(QString, page);
        SearchFixture f;
        QVERIFY(f.frame.start(QSize(1100, 760)));
        f.frame.router().go(QStringLiteral("/messaging"));
        f.frame.settle();
        f.frame.router().push(page);
        f.frame.settle();
        QCOMPARE(f.frame.router().location(), page);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Escape);
        f.frame.settle();
        QCOMPARE(f.frame.router().location(), QStringLiteral("/messaging"));
        // Inside the main frame Escape does not navigate.
        f.frame.router().go(QStringLiteral("/conversation/") + f.channel.id);
        f.frame.settle();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.frame.window(), Qt::Key_Escape);
        f.frame.settle();
        QCOMPARE(f.frame.router().location(), QStringLiteral("/conversation/") + f.channel.id);
    }

    // A task page pushed over a page of the frame (a channel's task card opens it over the
    // conversation, a notification over the activity page) is left with Escape too, back to
    // where it was opened; the page under it is not left with it.
    void escapeLeavesATaskPage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("over a conversation") << QStringLiteral("conversation");
        QTest::newRow("over the activity page") << QStringLiteral("/activity");
    }
    void escapeLeavesATaskPage()
    {
        QFETCH(QString, from);
        SearchFixture f;
        QVERIFY(f.frame.start(QSize(1100, 760)));
        const QString start =
            from == QLatin1String("conversation") ? QStringLiteral("/conversation/") + f.channel.id : from;
        f.frame.router().go(QStringLiteral("/messaging"));
        f.frame.settle();
        f.frame.router().push(start);
        f.frame.settle();
        const QString task = taskLocation(f.project.id, f.tasks[0].id);
        f.frame.router().push(task);
        f.frame.settle();
        QCOMPARE(f.frame.router().location(), task);
        QTRY_VERIFY(f.frame.view()->leafPage() && f.frame.view()->leafPage()->isVisible());
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && f.frame.view()->isAncestorOf(focus) ? focus : f.frame.view()->leafPage(),
                        Qt::Key_Escape);
        f.frame.settle();
        QCOMPARE(f.frame.router().location(), start);
    }

    void messageResultsReadAsWordsNotMarkup()
    {
        SearchFixture f;
        Message message;
        message.id = QStringLiteral("m-ship");
        message.conversationId = f.channel.id;
        message.workspaceId = f.workspace.id;
        message.senderId = f.frame.ann.uid();
        message.senderName = QStringLiteral("Ann");
        message.content = TextMessageContent{QStringLiteral("**Shipping** with @[") + f.frame.ann.uid() +
                                                 QStringLiteral("]: #[") + f.project.id + QLatin1Char(':') +
                                                 f.tasks[0].id + QLatin1Char(']'),
                                             {}, {}};
        message.createdAt = QDateTime::currentDateTimeUtc();
        test::drive(f.frame.clock,
                    MessageRepository(*f.frame.ann.client.database, sharedLogger()).sendMessage(message));
        MessagingSearchScreen *screen = f.openSearch();
        QVERIFY(screen);
        f.searchFor(screen, QStringLiteral("shipping"));
        const TileListModel *model = screen->list()->listModel();
        const QString key = QStringLiteral("message:") + f.channel.id + QStringLiteral("/m-ship");
        QTRY_VERIFY(model->rowOf(key) >= 0);
        QTRY_COMPARE(model->row(model->rowOf(key)).title,
                     QStringLiteral("Shipping with @") + f.frame.ann.email() + QStringLiteral(": Design review"));
    }

    void eachResultKindOpensItsTarget_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("kind"); // the row key's prefix
        QTest::newRow("conversation") << "design" << "conversation:";
        QTest::newRow("project") << "design" << "project:";
        QTest::newRow("task") << "review" << "task:";
        QTest::newRow("message") << "crit" << "message:";
        QTest::newRow("person") << "ann" << "member:";
    }
    void eachResultKindOpensItsTarget()
    {
        QFETCH(QString, query);
        QFETCH(QString, kind);
        SearchFixture f;
        MessagingSearchScreen *screen = f.openSearch();
        QVERIFY(screen);
        f.searchFor(screen, query);
        const TileListModel *model = screen->list()->listModel();
        int row = -1;
        for (int i = 0; i < model->rowCount() && row < 0; ++i)
            if (model->row(i).key.startsWith(kind))
                row = i;
        QVERIFY2(row >= 0, qPrintable(searchRowsOf(model).join(QLatin1Char(','))));
        // A click on the tile, as the user does it.
        screen->list()->scrollTo(model->index(row));
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, screen->list()->rowRect(row).center());
        f.frame.settle();

        QString expected;
        if (kind == QLatin1String("conversation:") || kind == QLatin1String("message:"))
            expected = QStringLiteral("/conversation/") + f.channel.id;
        else if (kind == QLatin1String("project:"))
            expected = QStringLiteral("/project/") + f.project.id;
        else if (kind == QLatin1String("task:"))
            expected = QStringLiteral("/project/") + f.project.id + QStringLiteral("/task/") + f.tasks[0].id;
        if (!expected.isEmpty()) {
            QTRY_COMPARE(f.frame.router().location(), expected);
            return;
        }
        // A person: the direct message with Ann, created on the way.
        QTRY_VERIFY(f.frame.router().location().startsWith(QStringLiteral("/conversation/")));
        const QString id = f.frame.router().location().mid(QStringLiteral("/conversation/").size());
        const auto stored = f.frame.services.backend().stored("workspaces/" + f.workspace.id.toStdString() +
                                                              "/conversations/" + id.toStdString());
        QVERIFY(stored);
        QCOMPARE(stored->find("type")->asString(), std::string("directMessage"));
    }

    void notificationsShowTheirReadStatesAndOpenTheirTarget()
    {
        InboxFixture f;
        f.add(1, QStringLiteral("read"), "taskMoved", true, QString());
        f.add(1, QStringLiteral("unread"), "taskDueSoon");
        f.add(1, QStringLiteral("chat"), "mention"); // the messaging screens show these
        NotificationsScreen *screen = f.openInbox();
        QVERIFY(screen);
        TileListModel *model = screen->list()->listModel();
        QTRY_COMPARE(inboxRowsOf(model), (QStringList{"T read0", "*T unread0"}));
        const TileListRow &read = model->row(0);
        QCOMPARE(read.titleWeight, 500);
        QCOMPARE(read.subtitle, QString()); // an empty body: no subtitle
        QCOMPARE(read.glyph, QStringLiteral("arrowRight"));
        const TileListRow &unread = model->row(1);
        QCOMPARE(unread.titleWeight, 700);
        QCOMPARE(unread.glyph, QStringLiteral("alarm"));
        QCOMPARE(unread.trailing, QStringLiteral("2m"));
        QVERIFY(screen->markAllReadButton()->isEnabled());

        // A tap marks it read; the mark comes back through the store and the button goes off.
        screen->list()->activateRow(1);
        QTRY_COMPARE(inboxRowsOf(model), (QStringList{"T read0", "T unread0"}));
        QTRY_VERIFY(!screen->markAllReadButton()->isEnabled());
        QCOMPARE(f.unreadStored(), 1); // the mention, which this page does not list
    }

    // A notification's title begins with its actor's name as it was when it was written: the
    // row names the actor as the workspace calls her now, and follows a rename.
    void aNotificationNamesItsActorAsSheIsCalledNow()
    {
        InboxFixture f;
        f.frame.ann.joinOnInvitation(f.frame.clock, f.frame.bea, f.workspace);
        const auto renameAnn = [&](const std::string &name) {
            f.frame.services.backend().serverStore().commit(
                backend::CallerContext::system(),
                {backend::Write::update(backend::DocumentPath::parse("workspaces/" + f.workspace.id.toStdString()),
                                        {backend::FieldChange::set(
                                            backend::FieldPath{"members", f.frame.ann.client.uid, "displayName"},
                                            backend::Value(name))})});
        };
        renameAnn("Ann Lee");
        const std::string uid = f.frame.bea.client.uid;
        backend::Map data{{"id", backend::Value("assigned")},
                          {"recipientId", backend::Value(uid)},
                          {"workspaceId", backend::Value(f.workspace.id.toStdString())},
                          {"type", backend::Value("taskAssigned")},
                          {"title", backend::Value("Ann assigned you a task")},
                          {"body", backend::Value("Book the venue")},
                          {"createdAt", backend::Value(backend::Timestamp::fromMillis(appNow().toMSecsSinceEpoch()))},
                          {"readAt", backend::Value()},
                          {"actorId", backend::Value(f.frame.ann.client.uid)},
                          {"actorName", backend::Value("Ann")}};
        f.frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::set(backend::DocumentPath::parse("users/" + uid + "/notifications/assigned"),
                                 std::move(data))});
        NotificationsScreen *screen = f.openInbox();
        QVERIFY(screen);
        TileListModel *model = screen->list()->listModel();
        QTRY_COMPARE(inboxRowsOf(model), QStringList{"*Ann Lee assigned you a task"});
        renameAnn("Ann Ito");
        QTRY_COMPARE(inboxRowsOf(model), QStringList{"*Ann Ito assigned you a task"});
    }

    void anEmptyInboxSaysSo()
    {
        InboxFixture f;
        NotificationsScreen *screen = f.openInbox();
        QVERIFY(screen);
        QTRY_VERIFY(screen->emptyText()->isVisible());
        QCOMPARE(screen->emptyText()->text(),
                 QStringLiteral("You're all caught up. Mentions, replies, reactions and task updates show up here."));
        QVERIFY(!screen->markAllReadButton()->isEnabled());
        QVERIFY(!screen->loader()->isVisible());
    }

    void scrollingPagesAndMarkAllReadCoversMoreThanOneBatch()
    {
        InboxFixture f;
        f.add(520, QStringLiteral("n"));
        NotificationsScreen *screen = f.openInbox();
        QVERIFY(screen);
        TileListModel *model = screen->list()->listModel();
        QTRY_COMPARE(model->rowCount(), NotificationsStore::kPageSize + 1);
        QCOMPARE(inboxRowsOf(model).last(), QStringLiteral("loader"));
        QVERIFY(screen->list()->indexWidget(model->index(model->rowCount() - 1)));

        // Each scroll to the end grows the window by a page, until it holds everything.
        const auto store = f.frame.store<NotificationsStore>();
        for (int guard = 0; guard < 30 && store->hasMore.get(); ++guard) {
            const int before = int(store->notifications.get().size());
            QScrollBar *bar = screen->list()->verticalScrollBar();
            test::waitUntil([&] {
                f.frame.settle(20ms);
                return bar->maximum() > 0;
            });
            bar->setValue(bar->maximum());
            QVERIFY(test::waitUntil([&] {
                f.frame.settle(20ms);
                return int(store->notifications.get().size()) > before || !store->hasMore.get();
            }));
        }
        QTRY_COMPARE(model->rowCount(), 520);
        QCOMPARE(inboxRowsOf(model).last(), QStringLiteral("*T n519")); // still unread

        QTest::mouseClick(screen->markAllReadButton(), Qt::LeftButton);
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return f.unreadStored() == 0;
        }));
        QTRY_VERIFY(!screen->markAllReadButton()->isEnabled());
    }
};

VELTRANA_WIDGET_TEST(SearchAndNotificationsTest);

} // namespace veltrana

#include "search_and_notifications_test.moc"
