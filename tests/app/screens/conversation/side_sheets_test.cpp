// The conversation's side sheets and its webhooks as Bea uses them in the signed-in App over
// an in-process backend with the access rules on: the search in the conversation (debounced,
// only the latest query's answer), files and links, bookmarks, pinned messages, and the
// incoming webhooks of a channel (the one-time address, refusals, revoking).

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/browser_stand_in.h"
#include "tests/app/screens/conversation/conversation_frame.h"
#include "tests/app/screens/sheet_fixture.h"

#include "app/data/document_conventions.h"
#include "app/data/repositories/integrations_repository.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/screens/conversation/scheduled_sending.h"
#include "app/screens/conversation_sheets/add_bookmark_dialog.h"
#include "app/screens/conversation_sheets/bookmarks_sheet.h"
#include "app/screens/conversation_sheets/conversation_search_sheet.h"
#include "app/screens/conversation_sheets/files_and_links_sheet.h"
#include "app/screens/conversation_sheets/integrations_sheet.h"
#include "app/screens/conversation_sheets/pinned_messages_sheet.h"
#include "app/screens/conversation_sheets/sheet_list_model.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "lib/async/spawn.h"
#include "lib/rx/reaction.h"
#endif

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QImage>
#include <QListView>
#include <QProxyStyle>
#include <QPushButton>
#include <QTabBar>
#include <QElapsedTimer>
#include <QTest>

#include <optional>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Bea's App in Ann's workspace with "general" (Ann's, Bea a member) and "bea-notes" (Bea's).
struct SideSheetsFixture : test::SheetFixture
{
    // The two channels differ in who created them, and the webhook tests rely on it: Bea may
    // manage the webhooks of "bea-notes", her own channel, but not those of "general", where she
    // is just a member.
    SideSheetsFixture() : SheetFixture(QStringLiteral("Harbour Studio"))
    {
        general = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
        notes = frame.bea.createChannel(frame.clock, workspace, QStringLiteral("bea-notes"), {frame.ann.uid()});
    }

    // Writes a message record straight to the conversation's path instead of sending it through
    // the composer, so a test can choose its id and age and have Ann as the sender although the
    // App is Bea's. The id is the last part of the path, so ids must differ within a conversation.
    void post(const Conversation &c, const QString &id, const QString &text, int secondsAgo = 0)
    {
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = workspace.id;
        m.senderId = frame.ann.uid();
        // This name is stored with the message whatever the workspace's member record says. The
        // tests of current names depend on that difference: they change the member's displayName
        // and expect this one not to show.
        m.senderName = QStringLiteral("Ann Lee");
        m.content = TextMessageContent{text, {}, {}};
        // A larger value makes an older message: with 30 for "apples and pears" and 20 for
        // "bananas", the first is about ten seconds older.
        m.createdAt = nowForRecord().addSecs(-secondsAgo);
        write(conversationPath(c) + QStringLiteral("/messages/") + id, m);
    }

    ConversationScreen *open(const Conversation &conversation)
    {
        return test::openConversation(frame, conversation.id);
    }

    Conversation general;
    Conversation notes;
};

// Keeps the order of the model, so comparing the result with a list checks the number of rows,
// their order and their titles at once. An empty model gives an empty list.
QStringList sheetTitlesOf(const SheetListModel *model)
{
    QStringList titles;
    for (const SheetListModel::Item &item : model->items())
        titles << item.title;
    return titles;
}

// A desktop whose lists activate a row on a single click.
class SingleClickActivationStyle final : public QProxyStyle
{
public:
    // Answers the one hint about activation itself and hands every other hint to the base style,
    // so nothing else about the list's look or behaviour is changed by it.
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// A test that needs the App builds its own SideSheetsFixture on the stack, so no records pass from
// one test to the next. Sheets change after answers come through the event loop, hence the QTRY_
// checks wherever a result is not there at once; pointers to sheets and dialogs are valid just
// while those are open.
class SideSheetsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, when the function's local
    // fixture has already been destroyed. Events still pending are handled here and not in the
    // middle of the next test.
    void cleanup() { test::flushEvents(); }

    // Checks the plain helper functions on values built by hand; no App or backend is started.
    void addressesAndScopes()
    {
        ConversationAsset link;
        link.type = ConversationAssetType::link;
        link.url = QStringLiteral("www.example.com/a");
        QCOMPARE(assetOpenAddress(link), QStringLiteral("https://www.example.com/a"));
        link.url = QStringLiteral("http://example.com/");
        QCOMPARE(assetOpenAddress(link), QStringLiteral("http://example.com/"));
        QCOMPARE(bookmarkAddress(QStringLiteral(" docs.example.com ")), QStringLiteral("https://docs.example.com"));
        QCOMPARE(bookmarkAddress(QStringLiteral("http://old.example.com")), QStringLiteral("http://old.example.com"));
        // A link without a host shows the sender and the date only; a file its size first.
        link.url = QStringLiteral("not a link");
        link.createdAt = QDateTime(QDate(2026, 3, 7), QTime(12, 0));
        // No addedByName was set on this link, so the sender's place is taken by "Someone".
        QCOMPARE(assetSubtitle(link), QStringLiteral("Someone · Mar 7, 2026"));
        ConversationAsset file;
        file.sizeBytes = 2048;
        file.addedByName = QStringLiteral("Ann Lee");
        file.createdAt = link.createdAt;
        QCOMPARE(assetSubtitle(file), QStringLiteral("2 KB · Ann Lee · Mar 7, 2026"));
        // A channel without a name falls back to "#channel". Further down the type wins over the
        // name: the conversation is still called "general" when it becomes a direct message, yet
        // the scope reads "this conversation".
        Conversation channel;
        QCOMPARE(searchScopeOf(channel), QStringLiteral("#channel"));
        channel.name = QStringLiteral("general");
        QCOMPARE(searchScopeOf(channel), QStringLiteral("#general"));
        channel.type = ConversationType::directMessage;
        QCOMPARE(searchScopeOf(channel), QStringLiteral("this conversation"));
    }

    // Typing runs one search 300 ms after the last keystroke; Enter at once; the answer of an
    // earlier query never shows under a later one; closing clears the store's search.
    void searchingInTheConversation()
    {
        SideSheetsFixture f;
        f.post(f.general, QStringLiteral("a"), QStringLiteral("apples and pears"), 30);
        f.post(f.general, QStringLiteral("b"), QStringLiteral("bananas"), 20);
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        // The overlay is kept, not just its content, because closing it at the end is what has to
        // clear the store's query.
        ModalOverlay *overlay = showConversationSearchSheet(screen, screen->store());
        f.frame.settle();
        auto *sheet = qobject_cast<ConversationSearchSheet *>(overlay->content());
        QCOMPARE(sheet->titleText(), QStringLiteral("Search in #general"));
        QCOMPARE(sheet->hint()->text(), QStringLiteral("Search only searches #general.\nUse the search on the messages "
                                                       "list to look everywhere."));
        QVERIFY(sheet->field()->hasFocus());

        // When the search starts, measured from before the first keystroke: no earlier than the
        // pause after the last one (the timer may fire up to 5 % early).
        QElapsedTimer typing;
        std::optional<qint64> searchedAfter;
        // The time is taken in a reaction, at the change of the query itself. Polling would notice
        // the change some time later, and that delay could hide a search that started too early.
        // The check of searchedAfter keeps the first time if the reaction runs again.
        const rx::Disposer watch = rx::autorun("test.searchStarts", [&](rx::Reaction &) {
            if (screen->store()->searchQuery.get() == QStringLiteral("pea") && !searchedAfter)
                searchedAfter = typing.elapsed();
        });
        // The clock starts before the first key, so the measured time is the typing plus the
        // pause. Slow typing can therefore only lengthen it, and the lower bound below stays
        // valid.
        typing.start();
        QTest::keyClicks(sheet->field(), QStringLiteral("pea"));
        QCOMPARE(screen->store()->searchQuery.peek(), QString()); // not at once
        QTRY_COMPARE(screen->store()->searchQuery.peek(), QStringLiteral("pea"));
        QVERIFY(searchedAfter);
        // Multiplying before dividing matters in whole numbers, as 95 / 100 alone would be 0. For
        // a pause of 300 ms the bound is 300 * 95 / 100 = 285 ms.
        QVERIFY2(*searchedAfter >= ConversationSearchSheet::kDebounceMs * 95 / 100,
                 qPrintable(QString::number(*searchedAfter)));
        f.frame.settle();
        QTRY_VERIFY(sheet->resultsShown());
        // Part of a word is enough for a match: "pea" finds the message with "pears" and leaves
        // out "bananas".
        QCOMPARE(sheetTitlesOf(sheet->results()), QStringList{QStringLiteral("apples and pears")});

        // A new query: until its answer comes, the earlier answer does not show.
        sheet->field()->setText(QStringLiteral("banana"));
        // Enter skips the pause, which is why the next line reads the query once, without waiting
        // for it.
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        QCOMPARE(screen->store()->searchQuery.peek(), QStringLiteral("banana"));
        // The answer may already be in by now, and then results rightly show. The check therefore
        // applies just while the store still reports a running search.
        if (screen->store()->searching.peek())
            QVERIFY(!sheet->resultsShown());
        f.frame.settle();
        QTRY_VERIFY(sheet->resultsShown());
        QCOMPARE(sheetTitlesOf(sheet->results()), QStringList{QStringLiteral("bananas")});

        sheet->field()->setText(QStringLiteral("kiwi"));
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        f.frame.settle();
        QTRY_COMPARE(sheet->hint()->text(), QStringLiteral("No matches for \"kiwi\" in #general"));
        QCOMPARE(sheet->hint()->glyph(), QStringLiteral("docSearch"));

        overlay->close();
        f.frame.settle();
        QTRY_COMPARE(screen->store()->searchQuery.peek(), QString());
    }

    // A match opens its message, by a click or by Enter on it (Down in the field makes the first
    // match current, and the current match shows as such): the sheet closes and the list shows
    // that message, current, in sight and with the keyboard, also one older than the pages the
    // list had loaded.
    void aMatchOpensItsMessage_data()
    {
        // Both rows share the setup and the final checks and differ only in how the match is
        // opened, so click and keyboard must end in the same state.
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("click") << false;
        QTest::newRow("Down, then Enter") << true;
    }
    void aMatchOpensItsMessage()
    {
        QFETCH(bool, byKeyboard);
        SideSheetsFixture f;
        // The wanted message is the oldest: 5000 seconds back, while the fillers run from 4000
        // seconds back towards now. With 20 fillers more than one page holds, it lies beyond the
        // newest page. The filler ids are padded to three digits, so i = 7 gives "hay007".
        f.post(f.general, QStringLiteral("needle"), QStringLiteral("where is the harbour key"), 5000);
        for (int i = 0; i < MessagesStore::kPageSize + 20; ++i)
            f.post(f.general, QStringLiteral("hay%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("tide %1").arg(i),
                   4000 - i);
        // The frame is started here with a fixed window size before the conversation is opened,
        // since the end of the test looks at where the row lies in the list's viewport.
        QVERIFY(f.frame.start(QSize(1000, 700), RootGateOutcome::app, test::SignedInFrame::Host::mainWindow));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        MessageListView *list = screen->messageList();
        // This precondition gives the test its meaning: the message is not in the list's model
        // yet, so opening the match has to load older messages and not merely scroll.
        QCOMPARE(list->messageModel()->rowOf(QStringLiteral("needle")), -1);
        // The button is looked up by its tooltip in the screen's app bar. It stays null if there
        // is no such button, and the check after the loop then stops the test.
        QAbstractButton *search = nullptr;
        for (QAbstractButton *button : screen->appBar()->findChildren<QAbstractButton *>())
            if (button->toolTip() == QLatin1String("Search in conversation"))
                search = button;
        QVERIFY(search);
        QTest::mouseClick(search, Qt::LeftButton);
        f.frame.settle();
        // The sheet was opened through the button, so there is no returned overlay to take it
        // from; it is fetched as the topmost one instead.
        ConversationSearchSheet *sheet = f.top<ConversationSearchSheet>();
        QVERIFY(sheet);
        QTest::keyClicks(sheet->field(), QStringLiteral("harbour"));
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        f.frame.settle();
        QTRY_VERIFY(sheet->resultsShown());
        QCOMPARE(sheetTitlesOf(sheet->results()), QStringList{QStringLiteral("where is the harbour key")});
        QListView *results = sheet->resultList();
        if (byKeyboard) {
            QTest::keyClick(sheet->field(), Qt::Key_Down);
            QVERIFY(results->hasFocus());
            QCOMPARE(results->currentIndex().row(), 0);
            const QRect first = results->visualRect(results->model()->index(0, 0));
            // The row is pictured while it is current and again after the current index is
            // cleared. The rows and their text stay the same in between, so equal pictures would
            // mean that the current match is not marked.
            const QImage current = results->viewport()->grab(first).toImage();
            // Clearing the current index also undoes the effect of the first Down. The next Down
            // is sent to the field directly, whichever widget has the focus, and makes the first
            // match current again.
            results->setCurrentIndex(QModelIndex());
            QVERIFY2(results->viewport()->grab(first).toImage() != current, "the current match looks like the others");
            // Up from the first match goes back to the field, Down again to the match.
            QTest::keyClick(sheet->field(), Qt::Key_Down);
            QTest::keyClick(results, Qt::Key_Up);
            QVERIFY(sheet->field()->hasFocus());
            QTest::keyClick(sheet->field(), Qt::Key_Down);
            QCOMPARE(results->currentIndex().row(), 0);
            QTest::keyClick(results, Qt::Key_Return);
        } else {
            // An item view receives its mouse events through the viewport, and visualRect()
            // answers in the viewport's coordinates, so both must refer to the viewport for the
            // click to land on the row.
            QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                              results->visualRect(results->model()->index(0, 0)).center());
        }
        f.frame.settle();
        QTRY_VERIFY(!f.frame.overlay());
        // The row is awaited before its number is read: until the older messages are loaded,
        // rowOf() gives -1, and that number would be useless for the comparisons below.
        QTRY_VERIFY(list->messageModel()->rowOf(QStringLiteral("needle")) >= 0);
        const int row = list->messageModel()->rowOf(QStringLiteral("needle"));
        QTRY_COMPARE(list->currentIndex().row(), row);
        QTRY_VERIFY(list->hasFocus());
        // Intersecting is enough here: a row that is partly cut off at an edge of the viewport
        // still counts as in sight.
        QVERIFY(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
    }

    void filesAndLinksInTwoTabs()
    {
        SideSheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        // The sheet is opened while the conversation has no assets, and they are written
        // afterwards. The counts in the tabs must then change from 0 to 1 in the open sheet,
        // without opening it again.
        auto *sheet = qobject_cast<FilesAndLinksSheet *>(showFilesAndLinksSheet(screen, screen->store())->content());
        f.frame.settle();
        QTRY_COMPARE(sheet->emptyText(),
                     QStringLiteral("No files shared yet.\nAttachments posted here will be collected in this tab."));
        QCOMPARE(sheet->tabs()->tabText(0), QStringLiteral("Files (0)"));
        // One record serves for both writes. The fields set first are shared, and those that
        // differ between a file and a link are replaced before the second write.
        ConversationAsset asset;
        asset.workspaceId = f.workspace.id;
        asset.conversationId = f.general.id;
        asset.messageId = QStringLiteral("m");
        asset.addedBy = f.frame.ann.uid();
        asset.addedByName = QStringLiteral("Ann Lee");
        asset.createdAt = nowForRecord();
        asset.id = QStringLiteral("m_f0");
        asset.type = ConversationAssetType::file;
        asset.name = QStringLiteral("brief.pdf");
        asset.url = QStringLiteral("https://files.example.com/brief.pdf");
        asset.sizeBytes = 1536;
        f.write(test::SheetFixture::conversationPath(f.general) + QStringLiteral("/assets/") + asset.id, asset);
        asset.id = QStringLiteral("m_l0");
        asset.type = ConversationAssetType::link;
        asset.name = QStringLiteral("www.example.com");
        asset.url = QStringLiteral("www.example.com");
        // The size has to be removed explicitly, or the link would be stored with the 1536 bytes
        // of the file written before it.
        asset.sizeBytes.reset();
        f.write(test::SheetFixture::conversationPath(f.general) + QStringLiteral("/assets/") + asset.id, asset);
        QTRY_COMPARE(sheet->tabs()->tabText(0), QStringLiteral("Files (1)"));
        QCOMPARE(sheet->tabs()->tabText(1), QStringLiteral("Links (1)"));
        QCOMPARE(sheetTitlesOf(sheet->files()), QStringList{QStringLiteral("brief.pdf")});
        // 1536 bytes are 1.5 KB and show as "2 KB", so sizes are rounded to whole units. The date
        // that follows is left out of the comparison because the asset was created just now.
        QVERIFY(sheet->files()->items().front().subtitle.startsWith(QStringLiteral("2 KB · Ann Lee · ")));
        sheet->showTab(1);
        QCOMPARE(sheet->emptyText(), QString());
        // The model already holds the completed address although the stored one has no scheme, so
        // a click and Enter open the same full address.
        QCOMPARE(sheet->links()->items().front().address, QStringLiteral("https://www.example.com"));
        QVERIFY(sheet->list(1)->isVisible());

        // On a desktop that activates rows on a single click, a click opens the link once;
        // Enter opens it too.
        test::BrowserStandIn openings;
        QListView *links = sheet->list(1);
        auto *style = new SingleClickActivationStyle;
        // QWidget::setStyle() does not take ownership of the style. With the list as its parent,
        // the style lives as long as the list that uses it and is deleted with it.
        style->setParent(links);
        links->setStyle(style);
        // With this style a single click makes the view report both a click and an activation.
        // Reacting to both would open the link twice, so the whole list of openings is compared
        // and not just its first entry.
        QTest::mouseClick(links->viewport(), Qt::LeftButton, {}, links->visualRect(links->model()->index(0, 0)).center());
        f.frame.settle();
        QCOMPARE(openings.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.com"))});
        QTest::keyClick(links, Qt::Key_Return);
        f.frame.settle();
        // The count includes the opening by the click, so Enter added exactly one more.
        QCOMPARE(openings.opened.size(), 2);
    }

    void bookmarksAreAddedAndRemoved()
    {
        SideSheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        auto *sheet = qobject_cast<BookmarksSheet *>(showBookmarksSheet(screen, screen->store())->content());
        f.frame.settle();
        QCOMPARE(sheet->emptyText(), QStringLiteral("No bookmarks yet. Save the links your team keeps reaching for."));

        f.click(sheet->addRow());
        auto *dialog = f.top<AddBookmarkDialog>();
        QVERIFY(dialog);
        // Adding with both fields empty must show both errors at once, not just the first, and
        // leave the same dialog open so that the input can be completed.
        f.click(dialog->addButton());
        QVERIFY(dialog->titleError()->isVisible());
        QVERIFY(dialog->urlError()->isVisible());
        QCOMPARE(f.top<AddBookmarkDialog>(), dialog);
        dialog->titleField()->setText(QStringLiteral(" Roadmap "));
        dialog->urlField()->setText(QStringLiteral("docs.example.com/roadmap"));
        f.click(dialog->addButton());
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Bookmark added"));
        QVERIFY(!f.top<AddBookmarkDialog>());
        // The stored conversation is checked apart from the sheet's rows, so a bookmark that shows
        // in the sheet without having been saved would fail here.
        const std::optional<Conversation> saved = f.storedConversation(f.general);
        QCOMPARE(saved->bookmarks.size(), 1);
        QCOMPARE(saved->bookmarks.front().title, QStringLiteral("Roadmap"));
        QCOMPARE(saved->bookmarks.front().url, QStringLiteral("https://docs.example.com/roadmap"));
        // No emoji was chosen, and this must be stored as absent, not as an empty text.
        QCOMPARE(saved->bookmarks.front().emoji, std::nullopt);
        QTRY_COMPARE(int(sheet->rows().size()), 1);
        QCOMPARE(sheet->emptyText(), QString());

        f.click(sheet->removeButton(0));
        QTRY_COMPARE(int(sheet->rows().size()), 0);
        QVERIFY(f.storedConversation(f.general)->bookmarks.isEmpty());
    }

    void pinnedMessagesAndUnpinning()
    {
        SideSheetsFixture f;
        f.post(f.general, QStringLiteral("p"), QStringLiteral("the plan"));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        auto *empty = qobject_cast<PinnedMessagesSheet *>(showPinnedMessagesSheet(screen, screen->store())->content());
        QTRY_COMPARE(empty->emptyText(), QStringLiteral("No pinned messages yet"));
        // The empty sheet is closed before the message is pinned, so the sheet opened next is a
        // new one and starts with the pin already there.
        f.frame.overlay()->close();
        f.frame.settle();

        // togglePin() is a coroutine, so it is driven to its end with the fixture's clock before
        // going on. The message was not pinned before, so this one call pins it.
        test::drive(f.frame.clock, screen->store()->togglePin(QStringLiteral("p")));
        f.frame.settle();
        auto *sheet = qobject_cast<PinnedMessagesSheet *>(showPinnedMessagesSheet(screen, screen->store())->content());
        QTRY_COMPARE(int(sheet->rows().size()), 1);
        QCOMPARE(sheet->rows().front()->text(), QStringLiteral("the plan"));
        QVERIFY(sheet->rows().front()->subtitleLabel()->text().startsWith(QStringLiteral("Ann Lee · ")));
        f.click(sheet->unpinButton(0));
        // Taking away the one pinned message also closes the sheet. The stored conversation is
        // then asked as well, since a closed sheet alone does not show that the pin is gone.
        QTRY_VERIFY(!f.top<PinnedMessagesSheet>());
        QTRY_VERIFY(!f.storedConversation(f.general)->isPinned(QStringLiteral("p")));
    }

    // A pinned message longer than two lines shows two whole lines, the second ending in an
    // ellipsis, in a row tall enough for both (not a third line cut through the middle).
    void longPinnedMessagesShowTwoWholeLines()
    {
        SideSheetsFixture f;
        const QString words = QStringLiteral("Looks great! Two notes: the legend overlaps the ferry terminal, and the "
                                             "green reads too dark on the night theme, so we should try a lighter one "
                                             "before the print run goes out on Thursday morning");
        f.post(f.general, QStringLiteral("p"), words);
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        test::drive(f.frame.clock, screen->store()->togglePin(QStringLiteral("p")));
        f.frame.settle();
        auto *sheet = qobject_cast<PinnedMessagesSheet *>(showPinnedMessagesSheet(screen, screen->store())->content());
        QTRY_COMPARE(int(sheet->rows().size()), 1);
        TextLabel *title = sheet->rows().front()->titleLabel();
        // Where the text breaks and is cut depends on the label's width, so the lines are read
        // only after the label is visible and has been laid out with a real width.
        QTRY_VERIFY(title->isVisible() && title->width() > 100);
        // The shown text has a line break at each wrap, although the message itself has none, so
        // the number of parts is the number of lines drawn.
        const QStringList lines = title->shownText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.back().endsWith(QStringLiteral("…")));
        // The contents must have room for two full lines: with a font 17 pixels high, at least 34
        // pixels. Less would cut the second line even though the text is shortened correctly.
        QVERIFY(title->contentsRect().height() >= 2 * QFontMetrics(title->font()).height());
    }

    // A message's line reads as words in the search sheet, the pinned messages and the
    // scheduled strip (the sheets reach the session through the screen that opened them, in a
    // window built as the program builds it): the mentioned member by her current name, an
    // unknown one as "someone", no markers; where the place follows the store, a rename shows.
    void messageLinesReadAsWords_data()
    {
        QTest::addColumn<QString>("place");
        // Says whether the last part of the test runs: a row with false ends after the first
        // comparison, so nothing is asserted about renames while the pinned messages are open.
        QTest::addColumn<bool>("followsRenames");
        QTest::newRow("search in the conversation") << "search" << true;
        QTest::newRow("pinned messages") << "pinned" << false;
        QTest::newRow("scheduled strip") << "scheduled" << true;
    }
    void messageLinesReadAsWords()
    {
        QFETCH(QString, place);
        QFETCH(bool, followsRenames);
        SideSheetsFixture f;
        // Changes the displayName in the workspace's member record and touches no message. A line
        // that changes afterwards must therefore have looked the name up again.
        const auto renameAnn = [&](const QString &name) {
            f.setField(QStringLiteral("workspaces/") + f.workspace.id,
                       {"members", f.frame.ann.uid().toStdString(), "displayName"}, backend::Value(name.toStdString()));
        };
        renameAnn(QStringLiteral("Ann Lee"));
        // One text covers the three cases: bold markers that must vanish, a mention of a known
        // member, and a mention of an id nobody has. It must read "Ship it, @Ann Lee and
        // @someone".
        const QString text = QStringLiteral("**Ship** it, @[") + f.frame.ann.uid() + QStringLiteral("] and @[ghost]");
        f.post(f.general, QStringLiteral("p"), text);
        QVERIFY(f.frame.start(QSize(1000, 700), RootGateOutcome::app, test::SignedInFrame::Host::mainWindow));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);

        // Each branch sets a function that reads the line afresh on every call, so that
        // QTRY_COMPARE can poll it. While there is no row yet it gives an empty text instead of
        // reaching into an empty list.
        std::function<QString()> shown;
        QString prefix;
        if (place == QLatin1String("search")) {
            auto *sheet = qobject_cast<ConversationSearchSheet *>(showConversationSearchSheet(screen, screen->store())->content());
            sheet->field()->setText(QStringLiteral("Ship"));
            QTest::keyClick(sheet->field(), Qt::Key_Return);
            f.frame.settle();
            shown = [sheet] { return sheetTitlesOf(sheet->results()).value(0); };
        } else if (place == QLatin1String("pinned")) {
            test::drive(f.frame.clock, screen->store()->togglePin(QStringLiteral("p")));
            f.frame.settle();
            auto *sheet = qobject_cast<PinnedMessagesSheet *>(showPinnedMessagesSheet(screen, screen->store())->content());
            shown = [sheet] { return sheet->rows().empty() ? QString() : sheet->rows().front()->text(); };
        } else {
            // The scheduled message is written as a record too, with Bea as its sender, unlike
            // those of post(). It carries the same text, so the same words are expected in its
            // strip.
            Message message;
            message.id = QStringLiteral("later");
            message.conversationId = f.general.id;
            message.workspaceId = f.workspace.id;
            message.senderId = f.frame.bea.uid();
            message.content = TextMessageContent{text, {}, {}};
            message.createdAt = nowForRecord();
            // Due a whole day ahead, so the message is still waiting while its strip is read and
            // read again after the rename.
            ScheduledMessage scheduled = ScheduledMessage::wrap(message, nowForRecord().addDays(1));
            f.write(test::SheetFixture::conversationPath(f.general) + QStringLiteral("/scheduledMessages/") + scheduled.id,
                    scheduled);
            ScheduledStrips *strips = screen->composer()->scheduledStrips();
            shown = [strips] { return strips->strips().empty() ? QString() : strips->strips().front()->text(); };
            // A strip puts the time of sending before the words. The prefix is built from the
            // wrapped message's own scheduledAt, so the expected text uses the very moment that
            // was stored.
            prefix = QStringLiteral("Sending ") + scheduleMomentText(scheduled.scheduledAt) + QStringLiteral(": ");
        }
        QTRY_COMPARE(shown(), prefix + QStringLiteral("Ship it, @Ann Lee and @someone"));
        // Turning the text into words concerns the display only: the message in the store keeps
        // its markers and ids, without which a later rename could not show.
        QCOMPARE(screen->store()->messages.peek().front()->content.as<TextMessageContent>()->text, text);

        if (followsRenames) {
            renameAnn(QStringLiteral("Ann Ito"));
            QTRY_COMPARE(shown(), prefix + QStringLiteral("Ship it, @Ann Ito and @someone"));
        }
    }

    // The search results' and the pinned messages' details name the sender by the name she has
    // now, not by the one stored with her message.
    void theDetailsNameTheSenderByTheCurrentName_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("search in the conversation") << "search";
        QTest::newRow("pinned messages") << "pinned";
    }
    void theDetailsNameTheSenderByTheCurrentName()
    {
        QFETCH(QString, place);
        SideSheetsFixture f;
        // The rename comes before the message is posted and before the App starts, so no live
        // update is needed here: the details must prefer the member's name to the stored one from
        // the start.
        f.setField(QStringLiteral("workspaces/") + f.workspace.id,
                   {"members", f.frame.ann.uid().toStdString(), "displayName"}, backend::Value("Ann Ito"));
        f.post(f.general, QStringLiteral("p"), QStringLiteral("Ship it")); // stored as by "Ann Lee"
        QVERIFY(f.frame.start(QSize(1000, 700), RootGateOutcome::app, test::SignedInFrame::Host::mainWindow));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        std::function<QString()> details;
        if (place == QLatin1String("search")) {
            auto *sheet = qobject_cast<ConversationSearchSheet *>(showConversationSearchSheet(screen, screen->store())->content());
            sheet->field()->setText(QStringLiteral("Ship"));
            QTest::keyClick(sheet->field(), Qt::Key_Return);
            f.frame.settle();
            details = [sheet] { return sheet->results()->items().empty() ? QString() : sheet->results()->items().front().subtitle; };
        } else {
            test::drive(f.frame.clock, screen->store()->togglePin(QStringLiteral("p")));
            f.frame.settle();
            auto *sheet = qobject_cast<PinnedMessagesSheet *>(showPinnedMessagesSheet(screen, screen->store())->content());
            details = [sheet] { return sheet->rows().empty() ? QString() : sheet->rows().front()->subtitleLabel()->text(); };
        }
        // The separator is part of the comparison, so the name must be complete. The time after it
        // is not compared, as it depends on when the test runs.
        QTRY_VERIFY2(details().startsWith(QStringLiteral("Ann Ito · ")), qPrintable(details()));
    }

    void webhookSubtitles_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("subtitle");
        // The expected texts for used webhooks stop at "last " because the time that follows
        // depends on the clock. The counts 1 and 3 tell "1 post" from "3 posts".
        QTest::newRow("never used") << qint64(0) << false << "abcd… · by Ann Lee · never used";
        QTest::newRow("one post") << qint64(1) << true << "abcd… · by Ann Lee · 1 post · last ";
        QTest::newRow("posts") << qint64(3) << true << "abcd… · by Ann Lee · 3 posts · last ";
    }
    void webhookSubtitles()
    {
        QFETCH(qint64, count);
        QFETCH(bool, used);
        QFETCH(QString, subtitle);
        ConversationWebhook webhook;
        webhook.tokenHint = QStringLiteral("abcd");
        webhook.messageCount = count;
        // Without this the time of last use stays unset, the state of a webhook that nothing has
        // posted to yet.
        if (used)
            webhook.lastUsedAt = QDateTime::currentDateTimeUtc();
        QVERIFY2(webhookSubtitle(webhook, QStringLiteral("Ann Lee")).startsWith(subtitle),
                 qPrintable(webhookSubtitle(webhook, QStringLiteral("Ann Lee"))));
    }

    // The channel's creator creates a webhook, sees its address once, copies it, revokes it;
    // the card goes with it and the address is kept nowhere.
    void aManagerCreatesAndRevokesAWebhook()
    {
        SideSheetsFixture f;
        ConversationScreen *screen = f.open(f.notes);
        QVERIFY(screen);
        auto *sheet = qobject_cast<IntegrationsSheet *>(showIntegrationsSheet(screen, f.notes)->content());
        // The listing is there only once the load has succeeded, so the wait must come before
        // anything reads it.
        QTRY_VERIFY(!sheet->loading());
        QVERIFY(sheet->listing()->canManage);
        QVERIFY(sheet->newButton()->isVisible());
        QCOMPARE(sheet->noticeText(), QStringLiteral("No webhooks yet. Create one to get a URL you can post to."));
        QCOMPARE(sheet->howToPostText(), QString());

        // A name of blanks counts as cancelled.
        f.click(sheet->newButton());
        auto *name = f.top<NewWebhookDialog>();
        QVERIFY(name);
        QCOMPARE(name->nameField()->maxLength(), 60);
        name->nameField()->setText(QStringLiteral("   "));
        f.click(name->createButton());
        f.frame.settle();
        // Neither a running creation nor a new entry may be left behind by the blank name.
        QVERIFY(!sheet->busy());
        QVERIFY(sheet->listing()->webhooks.isEmpty());

        f.click(sheet->newButton());
        name = f.top<NewWebhookDialog>();
        // Typed key by key, as a user would: the field raises the first letter, so "deploys"
        // becomes "Deploys".
        QTest::keyClicks(name->nameField(), QStringLiteral("deploys"));
        QCOMPARE(name->nameField()->text(), QStringLiteral("Deploys"));
        f.click(name->createButton());
        QTRY_VERIFY(sheet->createdCard());
        QTRY_COMPARE(int(sheet->tiles().size()), 1);
        const QString url = sheet->shownUrl();
        QVERIFY(url.contains(QStringLiteral("/v0/hooks/")));
        QVERIFY(sheet->howToPostText().startsWith(QStringLiteral("POST ")));
        // The instructions end in the literal placeholder "<token>", so they can stay in view
        // without giving away the real address, which the card alone shows.
        QVERIFY(sheet->howToPostText().endsWith(
            QStringLiteral("/<token>\nContent-Type: application/json\n\n{\"text\": \"Deploy #42 succeeded\", \"author\": \"CI\"}")));
        // The list never shows the address.
        QVERIFY(!sheet->tiles().front()->subtitleLabel()->text().contains(url));
        QVERIFY(sheet->tiles().front()->subtitleLabel()->text().endsWith(QStringLiteral("never used")));

        f.click(sheet->copyUrlButton());
        QCOMPARE(QGuiApplication::clipboard()->text(), url);
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Webhook URL copied"));
        f.click(sheet->copyCurlButton());
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("curl -X POST \"") + url));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("curl example copied"));

        // Revoking asks "Keep" or "Revoke"; keeping changes nothing.
        f.click(sheet->revokeButton(0));
        // The question opens as an overlay above the sheet. Comparing the contents makes sure that
        // the buttons are looked for in the question and not in the sheet beneath it.
        auto *ask = f.frame.overlay();
        QVERIFY(ask && ask->content() != sheet);
        QList<QPushButton *> buttons = ask->content()->findChildren<QPushButton *>();
        QPushButton *keep = nullptr, *revoke = nullptr;
        for (QPushButton *button : buttons) {
            if (button->text() == QStringLiteral("Keep"))
                keep = button;
            if (button->text() == QStringLiteral("Revoke"))
                revoke = button;
        }
        QVERIFY(keep && revoke);
        f.click(keep);
        // After "Keep" the very same sheet must be on top again, with its webhook still listed.
        QTRY_COMPARE(f.top<IntegrationsSheet>(), sheet);
        QCOMPARE(int(sheet->tiles().size()), 1);

        f.click(sheet->revokeButton(0));
        // Asking again opens a new question with new buttons, so "Revoke" has to be looked up
        // afresh; the pointer found before belongs to the question that was closed.
        for (QPushButton *button : f.frame.overlay()->content()->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Revoke"))
                revoke = button;
        f.click(revoke);
        QTRY_COMPARE(int(sheet->tiles().size()), 0);
        QVERIFY(!sheet->createdCard());
        QCOMPARE(sheet->shownUrl(), QString());
        QCOMPARE(sheet->howToPostText(), QString());
    }

    // Two loads of the list overlap: whichever answer arrives last, the sheet shows the answer
    // of the newer load, and the older one does not end its wait. Between the loads the
    // webhook was revoked, so the older answer still lists it.
    void overlappingLoadsShowTheNewestList_data()
    {
        QTest::addColumn<bool>("newerAnswersFirst");
        QTest::newRow("the newer answer first") << true;
        QTest::newRow("the older answer first") << false;
    }
    void overlappingLoadsShowTheNewestList()
    {
        QFETCH(bool, newerAnswersFirst);
        SideSheetsFixture f;
        ConversationScreen *screen = f.open(f.notes);
        QVERIFY(screen);
        // (Calls of the in-process functions name the App's signed-in user, Bea, as caller.)
        IntegrationsRepository elsewhere(*f.frame.bea.client.functions, sharedLogger());
        const CreatedConversationWebhook created =
            test::drive(f.frame.clock, elsewhere.createWebhook(f.workspace.id, f.notes.id, QStringLiteral("Deploys")));
        test::FlakyFunctions &functions = f.frame.services.clients.app->flakyFunctions;
        // Only the listing calls are held back. Revoking below still goes through at once, which
        // places it between the two loads.
        functions.holding = {"listConversationWebhooks"};
        auto *sheet = qobject_cast<IntegrationsSheet *>(showIntegrationsSheet(screen, f.notes)->content());
        // The first load must have reached the functions before the webhook is revoked, or its
        // answer would not be the outdated one that the test needs.
        QTRY_COMPARE(functions.heldCalls(), 1);

        test::drive(f.frame.clock, elsewhere.revokeWebhook(f.workspace.id, created.id));
        // The reload is spawned and not driven to its end, because its answer is held back until
        // the release below and waiting for it here would not finish.
        async::spawn(sheet->load(), "test.reload");
        QTRY_COMPARE(functions.heldCalls(), 2);
        // Calls are released by their number in the order they were made: 1 is the load from
        // opening the sheet, 2 is the reload.
        functions.release(newerAnswersFirst ? 2 : 1);
        QTRY_COMPARE(functions.answeredCalls(), 1);
        f.frame.settle();
        // If the newer answer came first, the wait is over. If the older one came first, it is
        // dropped and the sheet goes on loading until call 2 is answered.
        QCOMPARE(sheet->loading(), !newerAnswersFirst);
        functions.release(newerAnswersFirst ? 1 : 2);
        QTRY_COMPARE(functions.answeredCalls(), 2);
        f.frame.settle();
        QVERIFY(!sheet->loading());
        QVERIFY(sheet->listing());
        QVERIFY(sheet->listing()->webhooks.isEmpty());
        QVERIFY(sheet->tiles().empty());
        QCOMPARE(sheet->noticeText(), QStringLiteral("No webhooks yet. Create one to get a URL you can post to."));
    }

    // Bea did not create "general" and administers nothing: no controls, the other notice.
    void othersSeeNoWebhookControls()
    {
        SideSheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        auto *sheet = qobject_cast<IntegrationsSheet *>(showIntegrationsSheet(screen, f.general)->content());
        QTRY_VERIFY(!sheet->loading());
        QVERIFY(!sheet->failed());
        QVERIFY(!sheet->listing()->canManage);
        QVERIFY(!sheet->newButton()->isVisible());
        QCOMPARE(sheet->noticeText(),
                 QStringLiteral("No webhooks yet. The channel's creator or a workspace admin can add one."));
    }

    void aFailedLoadOffersRetry()
    {
        SideSheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        // A copy of a real channel with an id that does not exist makes the load fail, while the
        // screen behind it keeps showing a valid conversation.
        Conversation unknown = f.general;
        unknown.id = QStringLiteral("no-such-conversation");
        auto *sheet = qobject_cast<IntegrationsSheet *>(showIntegrationsSheet(screen, unknown)->content());
        QTRY_VERIFY(sheet->failed());
        QCOMPARE(sheet->noticeText(), QStringLiteral("Could not load the webhooks."));
        QVERIFY(sheet->retryButton());
        f.click(sheet->retryButton());
        // The id is still unknown, so another attempt has to end in the failed state again.
        QTRY_VERIFY(sheet->failed());
    }
};

VELTRANA_WIDGET_TEST(SideSheetsTest);

} // namespace veltrana

#include "side_sheets_test.moc"
