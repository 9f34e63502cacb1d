// The sheets a conversation opens, as Bea uses them in the signed-in App over an in-process
// backend with the access rules on, Ann (the workspace's owner) writing from a client of her
// own: a message's actions and a task made from a message, the conversation's drawer and its
// details sheet (favourite, notification level, editing the channel, members, files).

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/conversation/conversation_frame.h"
#include "tests/app/screens/sheet_fixture.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/document_conventions.h"
#include "app/data/repositories/message_repository.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/screens/conversation/message_tile.h"
#include "app/screens/conversation_sheets/conversation_drawer.h"
#include "app/screens/conversation_sheets/message_actions_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/screens/conversation_sheets/add_members_dialog.h"
#include "app/screens/conversation_sheets/conversation_details_buttons.h"
#include "app/screens/conversation_sheets/conversation_details_sheet.h"
#include "app/screens/conversation_sheets/edit_channel_dialog.h"
#include "app/stores/messages_store.h"
#include "app/stores/notification_settings_store.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#endif

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Bea's App in Ann's workspace: "general" (Ann's, public, both named) and "design" (Bea's,
// private, with Ann).
struct SheetsFixture : test::SheetFixture
{
    // Builds the state that the tests start from, on top of the workspace made by the base. The
    // two channels differ on purpose: "design" gets a privacy flag and stored member names, while
    // "general" gets neither, which is why its details sheet can read "Open to everyone in the
    // workspace".
    SheetsFixture() : SheetFixture(QStringLiteral("Harbour Studio"))
    {
        // The list of names is a path into nested maps: members, then the uid, then displayName.
        // This is the name the member goes by now, and storedNamesShowAsTheMemberIsCalledNow
        // changes exactly this field later.
        setField("workspaces/" + workspace.id, {"members", frame.ann.uid().toStdString(), "displayName"},
                 backend::Value("Ann Lee"));
        setField("workspaces/" + workspace.id, {"members", frame.bea.uid().toStdString(), "displayName"},
                 backend::Value("Bea Cruz"));
        // Each channel is created by its owner's own client, and that decides who may edit it: Ann
        // for "general", Bea for "design". The sheets are opened as Bea, so one channel shows the
        // view of a plain member and the other that of the creator.
        general = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
        design = frame.bea.createChannel(frame.clock, workspace, QStringLiteral("design"), {frame.ann.uid()});
        // These three writes need the id that createChannel gave, so they come after it. They
        // change the stored conversation by its path and not the `design` value held here; to see
        // the current state, read the screen's store or storedConversation.
        setField(conversationPath(design), {"isPrivate"}, backend::Value(true));
        setField(conversationPath(design), {"memberNames", frame.bea.uid().toStdString()}, backend::Value("Bea Cruz"));
        setField(conversationPath(design), {"memberNames", frame.ann.uid().toStdString()}, backend::Value("Ann Lee"));
    }

    // The result may be null, so each test checks it with QVERIFY before it touches the store. The
    // drawer test passes sizes of its own, because the layout depends on the width of the window.
    ConversationScreen *open(const Conversation &conversation, QSize size = QSize(1000, 700))
    {
        return test::openConversation(frame, conversation.id, size);
    }

    // Only builds the value; nothing is stored until post writes it. The id is chosen by the test
    // and becomes the last part of the document's path, so two messages in one conversation need
    // different ids.
    Message message(const Conversation &c, const QString &id, const QString &sender, MessageContent content) const
    {
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = workspace.id;
        m.senderId = sender;
        // Any sender other than Ann is named Bea Cruz, so pass only the uid of one of these two.
        m.senderName = sender == frame.ann.uid() ? QStringLiteral("Ann Lee") : QStringLiteral("Bea Cruz");
        m.content = std::move(content);
        // The messages list puts the newest first, and tests lean on that by reading
        // messages.peek().front() for what was posted last.
        m.createdAt = nowForRecord();
        return m;
    }
    // A message written by the server, shown once the list has it.
    Message post(ConversationScreen *screen, const Message &m)
    {
        // The path comes from the conversation that the screen has open, not from
        // m.conversationId, so the message has to be built for that same conversation.
        write(conversationPath(*screen->store()->conversation.peek()) + QStringLiteral("/messages/") + m.id, m);
        // The write reaches the screen through the store's own subscription, so its arrival is
        // awaited: each pass lets the app run for 50 ms and then looks for the id in the list.
        // Opening the actions before that would work on a message the store does not have yet.
        test::waitUntil([&] {
            frame.settle(50ms);
            for (const Message &shown : screen->store()->messages.peek())
                if (shown.id == m.id)
                    return true;
            return false;
        });
        // This is the message as it was written. Reactions, deletion and other later changes are
        // found only in the store's copy.
        return m;
    }
    // The usual start: "general" open with one message in it, shown; a null screen when the
    // conversation did not open.
    struct Posted
    {
        ConversationScreen *screen = nullptr;
        Message message;
    };
    // The screen has to be open before the message is posted, since post takes the path from the
    // screen's store and waits for the message to appear there.
    Posted openGeneralWith(const QString &id, const QString &sender, MessageContent content)
    {
        ConversationScreen *screen = open(general);
        // Gives a null screen and an empty message. Callers take both with a structured binding
        // and must check the screen before they use either.
        if (!screen)
            return {};
        return {screen, post(screen, message(general, id, sender, std::move(content)))};
    }
    static TextMessageContent text(const QString &body) { return TextMessageContent{body, {}, {}}; }

    // Opens the actions sheet directly, without a long press or a click on a tile, and always as
    // Bea: myUid is what makes a message count as her own or another's. Returns null when no
    // overlay came up or when it holds something other than this sheet.
    MessageActionsSheet *actionsFor(ConversationScreen *screen, const Message &m)
    {
        MessageActionsRequest request;
        request.context = screen;
        request.message = m;
        request.myUid = frame.bea.uid();
        // Knows Ann only; every other uid gives nullopt, as for a member whose name cannot be
        // found. The lambda keeps a pointer to the fixture, so the fixture has to outlive the
        // sheet.
        request.resolveName = [this](const QString &uid) -> std::optional<QString> {
            return uid == frame.ann.uid() ? std::optional<QString>(QStringLiteral("Ann Lee")) : std::nullopt;
        };
        request.store = screen->store();
        ModalOverlay *overlay = showMessageActionsSheet(request);
        frame.settle();
        return overlay ? qobject_cast<MessageActionsSheet *>(overlay->content()) : nullptr;
    }

    // Both are as createChannel returned them. They serve for ids and paths; their other fields do
    // not follow later writes.
    Conversation general;
    Conversation design;
};

// Two files in a fixed order, a.pdf before b.png. The copy tests depend on that order, because
// without a caption the copied text is the two addresses on lines of their own; with a caption it
// is the caption alone.
MessageContent filesContent(std::optional<QString> caption)
{
    FilesMessageContent files;
    MessageFile one;
    one.url = QStringLiteral("https://files.example.com/a.pdf");
    one.name = QStringLiteral("a.pdf");
    MessageFile two;
    two.url = QStringLiteral("https://files.example.com/b.png");
    two.name = QStringLiteral("b.png");
    files.files = {one, two};
    files.caption = std::move(caption);
    return files;
}

} // namespace

// A slot whose name ends in _data fills the rows for the slot of the same name, which Qt Test then
// runs once for each row, reading the values with QFETCH. Tests that need the app build a
// SheetsFixture of their own, so no stored data passes from one row or test to the next. As the
// class has Q_OBJECT and lives in a .cpp, the .moc include at the end is needed.
class MessageSheetsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, when the fixture of that run
    // is already gone, so events it left behind are dealt with before the next one starts.
    void cleanup() { test::flushEvents(); }

    // Edit only for the viewer's own text messages, delete only for the viewer's own.
    void theActionsShownFollowTheSenderAndKind_data()
    {
        QTest::addColumn<bool>("ownMessage");
        QTest::addColumn<bool>("filesMessage");
        QTest::addColumn<QStringList>("labels");
        const QString reply = QStringLiteral("Reply"), task = QStringLiteral("Create task"),
                      edit = QStringLiteral("Edit message"), copy = QStringLiteral("Copy text"),
                      pin = QStringLiteral("Pin to channel"), del = QStringLiteral("Delete message");
        // The lists are compared whole, so the order of the actions counts as well as their
        // presence. Against the first row, "own files" lacks only "Edit message", and the two rows
        // of another's messages lack both that and "Delete message".
        QTest::newRow("own text") << true << false << QStringList{reply, task, edit, copy, pin, del};
        QTest::newRow("own files") << true << true << QStringList{reply, task, copy, pin, del};
        QTest::newRow("another's text") << false << false << QStringList{reply, task, copy, pin};
        QTest::newRow("another's files") << false << true << QStringList{reply, task, copy, pin};
    }
    void theActionsShownFollowTheSenderAndKind()
    {
        QFETCH(bool, ownMessage);
        QFETCH(bool, filesMessage);
        QFETCH(QStringList, labels);
        SheetsFixture f;
        // Both arms of the inner choice have to be one type: filesContent already returns a
        // MessageContent, while text returns a TextMessageContent and is therefore wrapped.
        const auto [screen, m] = f.openGeneralWith(
            QStringLiteral("m1"), ownMessage ? f.frame.bea.uid() : f.frame.ann.uid(),
            filesMessage ? filesContent(std::nullopt) : MessageContent(SheetsFixture::text("hello")));
        QVERIFY(screen);
        MessageActionsSheet *sheet = f.actionsFor(screen, m);
        QVERIFY(sheet);
        QCOMPARE(sheet->actionLabels(), labels);
        // The reactions are the same for every row, whoever sent the message and whatever it
        // holds.
        QCOMPARE(int(sheet->reactionButtons().size()), 6);
        QCOMPARE(sheet->reactionButtons().front()->text(), QStringLiteral("👍"));
    }

    // From the keyboard: the sheet opens on the reactions; Down leaves them for the actions and
    // walks those, Up walks back to the reactions; Left and Right walk the reactions.
    void upAndDownWalkTheActionsAndLeftAndRightTheReactions()
    {
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        const Message m = f.post(screen, f.message(f.general, QStringLiteral("mine"), f.frame.bea.uid(),
                                                   SheetsFixture::text("hello")));
        MessageActionsSheet *sheet = f.actionsFor(screen, m);
        QVERIFY(sheet);
        // A reference to the sheet's own list, valid only while the sheet is open. None of the
        // keys pressed below closes it.
        const std::vector<QAbstractButton *> &reactions = sheet->reactionButtons();
        // The focus may arrive a little after the sheet is shown, so this retries. The presses
        // below go to whatever has the focus, and the walk must start from the first reaction.
        QTRY_COMPARE(QApplication::focusWidget(), reactions.front());
        // Sends the key to the widget that has the focus now and returns the one that has it
        // afterwards, so each check below continues from where the one before it ended.
        const auto press = [&](Qt::Key key) {
            QTest::keyClick(QApplication::focusWidget(), key);
            f.frame.settle();
            return QApplication::focusWidget();
        };
        QCOMPARE(press(Qt::Key_Right), reactions.at(1));
        // Down goes to the first action from any place in the row of reactions; here it leaves
        // from the second one.
        QCOMPARE(press(Qt::Key_Down), sheet->action(QStringLiteral("Reply")));
        QCOMPARE(press(Qt::Key_Down), sheet->action(QStringLiteral("Create task")));
        QCOMPARE(press(Qt::Key_Down), sheet->action(QStringLiteral("Edit message")));
        QCOMPARE(press(Qt::Key_Up), sheet->action(QStringLiteral("Create task")));
        QCOMPARE(press(Qt::Key_Up), sheet->action(QStringLiteral("Reply")));
        // Up from "Reply" lands on the first reaction, not on the second, from which Down had left
        // the row.
        QCOMPARE(press(Qt::Key_Up), reactions.front());
        // Starting at the first reaction, six presses are enough to reach "Delete message": Reply,
        // Create task, Edit message, Copy text, Pin to channel, Delete message. The remaining two
        // show that the focus neither wraps round nor leaves the list.
        for (int i = 0; i < 8; ++i)
            press(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), sheet->action(QStringLiteral("Delete message"))); // the last stays
    }

    // Deleting one's own message asks nothing; reacting, replying and editing reach the store.
    void deletingOnesOwnMessageAsksNothing()
    {
        SheetsFixture f;
        const auto [screen, m] = f.openGeneralWith(QStringLiteral("mine"), f.frame.bea.uid(),
                                                   SheetsFixture::text("oops"));
        QVERIFY(screen);
        MessageActionsSheet *sheet = f.actionsFor(screen, m);
        // Choosing an action also closes the sheet, so the absence of any overlay on the next line
        // means both that the sheet has gone and that no confirmation took its place.
        f.click(sheet->action(QStringLiteral("Delete message")));
        QVERIFY(!f.frame.overlay()); // no dialog
        // A deleted message stays in the list and only gets a deletedAt, which is why front() can
        // still be read here. It is the only message at this point.
        QTRY_VERIFY(screen->store()->messages.peek().front()->deletedAt.has_value());
        QVERIFY(!f.frame.snackBar());

        // Posted after "mine", so from here on front() is this message of Ann's and no longer the
        // deleted one.
        const Message other = f.post(screen, f.message(f.general, QStringLiteral("hers"), f.frame.ann.uid(),
                                                       SheetsFixture::text("hi there")));
        // The sheet from before closed with its action, so the old pointer must not be used again;
        // each action needs a newly opened sheet.
        sheet = f.actionsFor(screen, other);
        f.click(sheet->reactionButtons()[1]);
        QVERIFY(!f.frame.overlay());
        // A reaction is kept under the uid of the member who gave it, and it shows only when the
        // store has the change, hence the retry. The second button is the heart.
        QTRY_COMPARE(screen->store()->messages.peek().front()->reactionOf(f.frame.bea.uid()), QStringLiteral("❤️"));
        // The chosen reaction shows as chosen next time.
        sheet = f.actionsFor(screen, screen->store()->messages.peek().front());
        // The sheet was opened with the store's copy of the message, because `other` is still the
        // message as posted, without the reaction.
        QVERIFY(sheet->reactionButtons()[1]->property("chosen").toBool());
        QVERIFY(!sheet->reactionButtons()[0]->property("chosen").toBool());
        f.click(sheet->action(QStringLiteral("Reply")));
        QCOMPARE(screen->store()->replyingTo.peek()->id, other.id);
    }

    void pinningSaysWhatItDid()
    {
        SheetsFixture f;
        // The message is Ann's, so this also shows that pinning is not kept to a member's own
        // messages, nor to the channel's creator.
        const auto [screen, m] = f.openGeneralWith(QStringLiteral("p1"), f.frame.ann.uid(),
                                                   SheetsFixture::text("the plan"));
        QVERIFY(screen);
        f.click(f.actionsFor(screen, m)->action(QStringLiteral("Pin to channel")));
        // value_or turns "no snack bar yet" into an empty string, so the comparison can simply
        // fail and be retried until the message appears.
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Pinned"));
        QCOMPARE(f.frame.sounds().last(), QStringLiteral("assets/audio/success.wav"));
        // The pin is part of the conversation and not of the message, and it reaches the store by
        // a separate update, so the snack bar alone does not prove it has arrived. The sheet
        // opened next needs it to offer "Unpin".
        QTRY_VERIFY(screen->store()->conversation.peek()->isPinned(m.id));
        // The same unchanged `m` as before now gives "Unpin from channel", since the label follows
        // the conversation's pins in the store.
        MessageActionsSheet *sheet = f.actionsFor(screen, m);
        QVERIFY(sheet->action(QStringLiteral("Unpin from channel")));
        f.click(sheet->action(QStringLiteral("Unpin from channel")));
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Unpinned"));
        QTRY_VERIFY(!screen->store()->conversation.peek()->isPinned(m.id));
    }

    void copyTextTakesWhatTheMessageSays_data()
    {
        // The number only picks a case in the switch of the test, where the content is built. A
        // new row needs a case of its own, or it falls to the default, the task reference.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("copied");
        // The stored text is "hi @[ann-uid]"; copying replaces the mention's markup with the
        // member's name, so the uid never reaches the clipboard.
        QTest::newRow("text with a mention") << 0 << "hi @Ann Lee";
        QTest::newRow("files without a caption")
            << 1 << "https://files.example.com/a.pdf\nhttps://files.example.com/b.png";
        QTest::newRow("files with a caption") << 2 << "see these";
        QTest::newRow("system") << 3 << "Ann joined";
        QTest::newRow("task reference") << 4 << "Ship it";
    }
    void copyTextTakesWhatTheMessageSays()
    {
        QFETCH(int, kind);
        QFETCH(QString, copied);
        const QString ann = QStringLiteral("ann-uid");
        Message m;
        switch (kind) {
        case 0: m.content = TextMessageContent{QStringLiteral("hi @[ann-uid]"), {}, {}}; break;
        case 1: m.content = filesContent(std::nullopt); break;
        case 2: m.content = filesContent(QStringLiteral("see these")); break;
        case 3: m.content = SystemMessageContent{QStringLiteral("Ann joined")}; break;
        default: m.content = TaskRefMessageContent{QStringLiteral("t"), QStringLiteral("p"), std::nullopt,
                                                   QStringLiteral("Ship it"), false, std::nullopt};
        }
        // The uid is captured by value, so the resolver does not depend on the local variable.
        // This test needs no app: messageCopyText works from the message and the resolver alone.
        const MemberNameResolver names = [ann](const QString &uid) -> std::optional<QString> {
            return uid == ann ? std::optional<QString>(QStringLiteral("Ann Lee")) : std::nullopt;
        };
        QCOMPARE(messageCopyText(m, names), copied);
    }

    void copyTextPutsItOnTheClipboard()
    {
        SheetsFixture f;
        const auto [screen, m] = f.openGeneralWith(QStringLiteral("c1"), f.frame.ann.uid(), filesContent(std::nullopt));
        QVERIFY(screen);
        f.click(f.actionsFor(screen, m)->action(QStringLiteral("Copy text")));
        // Checked once, without retrying, unlike the pin and the reaction: copying waits for no
        // answer from the backend, so it is done when the click has been handled.
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("https://files.example.com/a.pdf\nhttps://files.example.com/b.png"));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Copied to clipboard"));
    }

    void tidyTitleRemovesOneLeadingPhrase_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("tidied");
        // Three things happen to the typed title: one leading phrase goes, the full stop at the
        // end goes, and the first letter becomes a capital. Here "Hey, " is removed and "can you"
        // stays, though it is a phrase of the same kind, which gives "Can you update the docs".
        QTest::newRow("two phrases, one removed") << "Hey, can you update the docs." << "Can you update the docs";
        QTest::newRow("please") << "please send it" << "Send it";
        QTest::newRow("hi") << "Hi there" << "There";
        // The phrase has to be a whole word: "Highlights" begins with the letters of "Hi" and
        // keeps them, losing only the full stop.
        QTest::newRow("a word that starts like one") << "Highlights." << "Highlights";
        // With nothing but blanks typed, the source title takes their place and is tidied in the
        // same way: "source text." becomes "Source text".
        QTest::newRow("blank takes the source again") << "   " << "Source text";
        // Removing "hello" would leave an empty title, so it is kept and only trimmed and
        // capitalised.
        QTest::newRow("a phrase with nothing after it stays") << "hello " << "Hello";
    }
    void tidyTitleRemovesOneLeadingPhrase()
    {
        QFETCH(QString, typed);
        QFETCH(QString, tidied);
        // The source is the same for every row and matters only where the typed text is blank; a
        // row that wrongly fell back to it would show "Source text".
        QCOMPARE(tidyTaskTitle(typed, QStringLiteral("source text.")), tidied);
    }

    void theTaskTitleStartsFromTheMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("title");
        // The limit is 120 QChars, that is UTF-16 units, not visible characters. The next rows are
        // about what happens when that limit falls inside an emoji.
        QTest::newRow("200 characters give 120") << QString(200, QLatin1Char('x')) << false << QString(120, QLatin1Char('x'));
        QTest::newRow("deleted") << "Hello" << true << "This message was deleted";
        // The thumb takes two units, the 120th and the 121st, so a plain cut at 120 would keep
        // half of a surrogate pair. The cut moves back to 119 instead.
        QTest::newRow("an emoji across the 120th character is left out whole")
            << QString(119, QLatin1Char('x')) + QString::fromUtf8("👍 more") << false << QString(119, QLatin1Char('x'));
        // The family is three emoji of two units each with two joiners between them, eight units
        // in all. After 115 letters it would end at 123, beyond the limit, and cutting at a joiner
        // would leave part of the family, so the title stops at 115.
        QTest::newRow("a family emoji is never split")
            << QString(115, QLatin1Char('x')) + QString::fromUtf8("👨‍👩‍👧 more") << false
            << QString(115, QLatin1Char('x'));
        // The blanks at both ends and the bold marks go, a known uid becomes its name, an unknown
        // one becomes "someone", and a task reference becomes the title of that task.
        QTest::newRow("markup reads as words") << "  **Ship** it, @[u1] and @[ghost]: #[p:t]  " << false
                                               << "Ship it, @Ann and @someone: Fix the door";
    }
    void theTaskTitleStartsFromTheMessage()
    {
        QFETCH(QString, text);
        QFETCH(bool, deleted);
        QFETCH(QString, title);
        Message m;
        m.content = TextMessageContent{text, {}, {}};
        // The text is still in the message, but a deleted message must not give it away in a task
        // title; the fixed sentence is used in its place.
        if (deleted)
            m.deletedAt = QDateTime::currentDateTimeUtc();
        const MemberNameResolver names = [](const QString &uid) -> std::optional<QString> {
            return uid == QLatin1String("u1") ? std::optional<QString>(QStringLiteral("Ann")) : std::nullopt;
        };
        // Looks at the task id only. For "#[p:t]" that is the part after the colon; the first
        // argument is ignored.
        const TaskTitleResolver titles = [](const QString &, const QString &taskId) -> std::optional<QString> {
            return taskId == QLatin1String("t") ? std::optional<QString>(QStringLiteral("Fix the door")) : std::nullopt;
        };
        QCOMPARE(taskTitleSource(m, names, titles), title);
    }

    // A task on the chosen project and column, a task reference back in the conversation.
    void aTaskMadeFromAMessageIsPostedBack()
    {
        SheetsFixture f;
        // The last argument asks for a project without columns, and "Launch" gets the default
        // ones. Both exist before the conversation opens, so the sheet can offer the two of them.
        const Project empty = f.frame.bea.createProject(f.frame.clock, f.workspace, QStringLiteral("Archive"), false);
        const Project launch = f.frame.bea.createProject(f.frame.clock, f.workspace, QStringLiteral("Launch"));
        const auto [screen, m] = f.openGeneralWith(QStringLiteral("t1"), f.frame.ann.uid(),
                                                   SheetsFixture::text("Please book the venue."));
        QVERIFY(screen);
        f.click(f.actionsFor(screen, m)->action(QStringLiteral("Create task")));
        auto *sheet = f.top<CreateTaskFromMessageSheet>();
        QVERIFY(sheet);
        QCOMPARE(sheet->titleText(), QStringLiteral("Please book the venue."));
        // The title can be changed at once, without a click into the field first.
        QCOMPARE(sheet->titleField()->hasFocus(), true);
        QCOMPARE(sheet->projectBox()->count(), 2);
        // The first project has no columns: creating does nothing.
        sheet->selectProject(empty.id);
        // A project without columns leaves no column selected, and a task cannot be made without
        // one: the click below leaves the same sheet open and shows no message.
        QVERIFY(!sheet->selectedColumnId());
        f.click(sheet->createButton());
        QCOMPARE(f.top<CreateTaskFromMessageSheet>(), sheet);
        QVERIFY(!f.frame.snackBar());

        sheet->selectProject(launch.id);
        // Choosing a project also selects its first column. The test then moves to the second, so
        // the stored columnId below cannot be right merely by default.
        QCOMPARE(sheet->selectedColumnId(), std::optional<QString>(launch.columns.front().id));
        sheet->selectColumn(launch.columns[1].id);
        // Tidying works on the title in the field and puts the result back: "Please book the
        // venue." loses its first word and its full stop.
        f.click(sheet->tidyButton());
        QCOMPARE(sheet->titleText(), QStringLiteral("Book the venue"));
        f.click(sheet->createButton());
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Task added to Launch"));
        QVERIFY(!f.top<CreateTaskFromMessageSheet>());
        // The reference is a new message in the conversation, so it becomes the first in the list,
        // ahead of Ann's. It comes in through the store and can arrive after the snack bar; until
        // it does, as<TaskRefMessageContent>() on the first message would have no reference to
        // give.
        QTRY_VERIFY(screen->store()->messages.peek().front()->content.is<TaskRefMessageContent>());
        const auto *ref = screen->store()->messages.peek().front()->content.as<TaskRefMessageContent>();
        QCOMPARE(ref->title, QStringLiteral("Book the venue"));
        QCOMPARE(ref->projectName, QStringLiteral("Launch"));
        // Read straight from the backend at the task's own path, so this proves what was stored
        // and not just what the app shows. The task's id is known only from the reference posted
        // back.
        const auto task = f.frame.services.backend().stored("workspaces/" + f.workspace.id.toStdString() + "/projects/"
                                                            + launch.id.toStdString() + "/tasks/"
                                                            + ref->taskId.toStdString());
        QVERIFY(task);
        QCOMPARE(QString::fromStdString(task->find("columnId")->asString()), launch.columns[1].id);
        // The task keeps the id of the message it was made from, Ann's "t1", and not that of the
        // reference posted afterwards.
        QCOMPARE(QString::fromStdString(task->find("sourceMessageId")->asString()), m.id);
    }

    void withoutProjectsTheSheetSaysWhatToDo()
    {
        SheetsFixture f;
        const auto [screen, m] = f.openGeneralWith(QStringLiteral("n1"), f.frame.ann.uid(),
                                                   SheetsFixture::text("anything"));
        QVERIFY(screen);
        f.click(f.actionsFor(screen, m)->action(QStringLiteral("Create task")));
        auto *sheet = f.top<CreateTaskFromMessageSheet>();
        // noProjects() is null unless the workspace has no projects, so this check has to come
        // before the label is read. The fixture creates none by itself.
        QVERIFY(sheet && sheet->noProjects());
        QCOMPARE(static_cast<TextLabel *>(sheet->noProjects())->text(),
                 QStringLiteral("Create a project first, then you can turn messages into tasks."));
        // The button is absent in this state, not just disabled, so code that uses createButton()
        // has to allow for null.
        QVERIFY(!sheet->createButton());
    }

    // Members always counted, the other badges only above 0; an entry opens its sheet.
    void theDrawerCountsAndOpens()
    {
        SheetsFixture f;
        const auto [screen, m] = f.openGeneralWith(QStringLiteral("d1"), f.frame.ann.uid(),
                                                   SheetsFixture::text("pin me"));
        QVERIFY(screen);
        // Opened directly here, without the app bar's menu button;
        // theDrawerSlidesInOverTheConversation goes through the button.
        ModalOverlay *overlay = showConversationDrawer(screen, screen->store());
        f.frame.settle();
        auto *drawer = qobject_cast<ConversationDrawer *>(overlay->content());
        QVERIFY(drawer);
        QCOMPARE(drawer->titleText(), QStringLiteral("general"));
        QCOMPARE(drawer->entryLabels(), (QStringList{QStringLiteral("Files & links"), QStringLiteral("Pinned messages"),
                                                     QStringLiteral("Bookmarks"), QStringLiteral("Channel details"),
                                                     QStringLiteral("Members")}));
        // Ann, who created the channel, and Bea, whom she added. An entry without a badge gives an
        // empty string, never "0".
        QCOMPARE(drawer->badgeOf(QStringLiteral("Members")), QStringLiteral("2"));
        QCOMPARE(drawer->badgeOf(QStringLiteral("Pinned messages")), QString());
        QCOMPARE(drawer->badgeOf(QStringLiteral("Bookmarks")), QString());
        // The pin is made through the store while the drawer is open, so the badge has to follow
        // the conversation and not keep the count it was opened with.
        test::drive(f.frame.clock, screen->store()->togglePin(m.id));
        f.frame.settle();
        QTRY_COMPARE(drawer->badgeOf(QStringLiteral("Pinned messages")), QStringLiteral("1"));

        f.click(drawer->entry(QStringLiteral("Channel details")));
        QTRY_VERIFY(f.top<ConversationDetailsSheet>());
        // The details sheet puts "#" before a channel's name; the drawer's title above is the bare
        // name.
        QCOMPARE(f.top<ConversationDetailsSheet>()->titleText(), QStringLiteral("#general"));
    }

    // The app bar's menu button slides the drawer in at the end edge of the conversation,
    // full height, over the conversation only; a click outside it or Escape closes it.
    void theDrawerSlidesInOverTheConversation_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("closing"); // escape or outside
        QTest::newRow("wide, Escape") << QSize(1200, 760) << "escape";
        QTest::newRow("wide, a click on the list") << QSize(1200, 760) << "outside";
        // At 600 wide there is no conversations list beside the messages, so the click has to land
        // on the part of the conversation that the drawer leaves uncovered.
        QTest::newRow("narrow, a click on the messages") << QSize(600, 800) << "outside";
    }
    void theDrawerSlidesInOverTheConversation()
    {
        QFETCH(QSize, window);
        QFETCH(QString, closing);
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.general, window);
        QVERIFY(screen);
        QToolButton *menu = nullptr;
        // The button has no text to search for, so it is found by the name that it gives to
        // assistive technology. Renaming that also breaks this lookup.
        for (QToolButton *button : screen->findChildren<QToolButton *>())
            if (button->accessibleName() == QStringLiteral("Conversation menu"))
                menu = button;
        QVERIFY(menu);
        QTest::mouseClick(menu, Qt::LeftButton);
        f.frame.settle();
        ModalOverlay *overlay = f.frame.overlay();
        QVERIFY(overlay);
        QVERIFY(qobject_cast<ConversationDrawer *>(overlay->content()));
        QVERIFY(overlay->isDrawer());
        QVERIFY(!overlay->isBottomSheet());
        // The conversation's rectangle in the coordinates of the window. The overlay's rectangles
        // are compared with it directly, so they have to be in the same coordinates; in a wide
        // window its left edge is not 0.
        const QRect conversation(screen->mapTo(screen->window(), QPoint(0, 0)), screen->size());
        QCOMPARE(overlay->areaRect(), conversation);
        const QRect panel = overlay->panel()->geometry();
        QCOMPARE(panel.right(), conversation.right());
        QCOMPARE(panel.top(), conversation.top());
        QCOMPARE(panel.height(), conversation.height());
        // The drawer has a fixed width where there is room. In a narrow conversation it gives way,
        // so that a strip of kDrawerEdgeGap stays free at the side, and that strip is what can be
        // clicked to close it.
        QCOMPARE(panel.width(), std::min(ModalOverlay::kDrawerWidth, conversation.width() - ModalOverlay::kDrawerEdgeGap));
        // The entries start at the top of the drawer.
        auto *drawer = qobject_cast<ConversationDrawer *>(overlay->content());
        QVERIFY(drawer->entry(QStringLiteral("Files & links"))->mapTo(overlay, QPoint(0, 0)).y() < panel.top() + 120);

        if (closing == QLatin1String("escape")) {
            // Escape goes to the focused widget, as a real key press would, and has to find its
            // way up to the overlay. Without a focused widget the overlay gets it directly.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : overlay, Qt::Key_Escape);
        } else {
            // Left of the drawer: on a wide window the conversations list, else the messages.
            const QPoint outside = window.width() >= 1000 ? QPoint(conversation.left() / 2, conversation.center().y())
                                                          : QPoint(panel.left() / 2, conversation.center().y());
            // Sent to the overlay even when the point lies over the conversations list: the drawer
            // covers only the conversation, yet a click beside that area closes it too.
            QTest::mouseClick(overlay, Qt::LeftButton, {}, outside);
        }
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
    }

    // Names stored with a conversation or with a line show as the member is called now: the
    // rows of a private channel's members, the members line of a channel, the line that says
    // who created the channel.
    void storedNamesShowAsTheMemberIsCalledNow_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("a private channel's member rows") << "rows";
        QTest::newRow("a channel's members line") << "line";
        QTest::newRow("the line of the channel's creation") << "created";
    }
    void storedNamesShowAsTheMemberIsCalledNow()
    {
        QFETCH(QString, place);
        SheetsFixture f;
        const Conversation &conversation = place == QLatin1String("line") ? f.general : f.design;
        // "general" has no stored names and would read "Open to everyone in the workspace".
        // Storing Bea's name gives the members line a name to show, and it is the old one on
        // purpose.
        if (place == QLatin1String("line"))
            f.setField(test::SheetFixture::conversationPath(f.general),
                       {"memberNames", f.frame.bea.uid().toStdString()}, backend::Value("Bea Cruz"));
        ConversationScreen *screen = f.open(conversation);
        QVERIFY(screen);
        // Each place supplies its own way of reading what is on screen, and the checks below are
        // then the same for all three. It is called afresh on every retry.
        std::function<QStringList()> shown;
        if (place == QLatin1String("created")) {
            const Message line =
                f.post(screen, f.message(f.design, QStringLiteral("first"), f.frame.bea.uid(),
                                         SystemMessageContent{QStringLiteral("Bea Cruz created #design")}));
            const MessageListView *list = screen->messageList();
            // The row is looked up by id each time, because its number can change as the list
            // does. Until the message has a row, the result is empty and the check simply retries.
            // Only the text items of the tile are collected.
            shown = [list, id = line.id] {
                QStringList texts;
                const int row = list->messageModel()->rowOf(id);
                if (row >= 0)
                    for (const TileItem &item : list->tileAt(row).items)
                        if (const auto *text = std::get_if<TileText>(&item))
                            texts << text->text;
                return texts;
            };
        } else {
            auto *sheet = qobject_cast<ConversationDetailsSheet *>(
                showConversationDetailsSheet(screen, screen->store())->content());
            // Asks the sheet for its rows on every call and keeps none of them, as rows may be
            // replaced when a name changes. A private channel gives names in rows, a public one in
            // the members line, and both go into one list.
            shown = [sheet] {
                QStringList names;
                for (ListRow *row : sheet->memberRows())
                    names << row->text();
                if (!sheet->membersText().isEmpty())
                    names << sheet->membersText();
                return names;
            };
        }
        f.frame.settle();
        // The old name has to be seen first. Otherwise the checks after the change could pass
        // without showing that anything on screen was updated.
        QTRY_VERIFY2(shown().join(QStringLiteral(" | ")).contains(QStringLiteral("Bea Cruz")),
                     qPrintable(shown().join(QStringLiteral(" | "))));
        // Only the workspace's record of the member changes. The conversation's memberNames and
        // the text of the creation line still hold "Bea Cruz", so the new name can come only from
        // looking the member up.
        f.setField("workspaces/" + f.workspace.id, {"members", f.frame.bea.uid().toStdString(), "displayName"},
                   backend::Value("Bea Stone"));
        // For the creation line the whole sentence is expected, so just the name may be replaced
        // and the words around it must stay.
        const QString expected = place == QLatin1String("created") ? QStringLiteral("Bea Stone created #design")
                                                                   : QStringLiteral("Bea Stone");
        QTRY_VERIFY2(shown().join(QStringLiteral(" | ")).contains(expected),
                     qPrintable(shown().join(QStringLiteral(" | "))));
        QVERIFY(!shown().join(QStringLiteral(" | ")).contains(QStringLiteral("Bea Cruz")));
    }

    // Bea created nothing in "general" and administers nothing: no edit controls; a public
    // channel without names is open to everyone.
    void aMemberSeesNoEditControls()
    {
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        auto *sheet = qobject_cast<ConversationDetailsSheet *>(
            showConversationDetailsSheet(screen, screen->store())->content());
        f.frame.settle();
        QVERIFY(!sheet->canEdit());
        // Controls she may not use still exist on the sheet but are hidden, so the pointers can be
        // used. That differs from removeButtonOf, which gives null for a row without the button.
        QVERIFY(!sheet->editButton()->isVisible());
        QVERIFY(!sheet->addMembersButton()->isVisible());
        QCOMPARE(sheet->membersText(), QStringLiteral("Open to everyone in the workspace"));
        // The webhooks tile does not depend on the right to edit: a plain member sees it as well.
        QVERIFY(sheet->webhooksTile()->isVisible());
        QCOMPARE(sheet->filesText(), QStringLiteral("Nothing shared yet."));
        QVERIFY(!sheet->viewAllButton()->isVisible());
    }

    // The creator of a private channel edits it and manages its members; her own row has no
    // "Remove".
    void theCreatorManagesAPrivateChannel()
    {
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.design);
        QVERIFY(screen);
        auto *sheet = qobject_cast<ConversationDetailsSheet *>(
            showConversationDetailsSheet(screen, screen->store())->content());
        f.frame.settle();
        QVERIFY(sheet->canEdit());
        QVERIFY(sheet->editButton()->isVisible());
        QVERIFY(sheet->addMembersButton()->isVisible());
        // The rows are Bea and Ann. The missing button on Bea's row means that the creator cannot
        // take herself out of the channel here.
        QCOMPARE(int(sheet->memberRows().size()), 2);
        QVERIFY(!sheet->removeButtonOf(f.frame.bea.uid()));
        QVERIFY(sheet->removeButtonOf(f.frame.ann.uid()));

        // Everyone is already in: the add dialog does not open.
        f.click(sheet->addMembersButton());
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Everyone is already in this channel"));

        f.click(sheet->removeButtonOf(f.frame.ann.uid()));
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Removed Ann Lee"));
        // Removing a member leaves the details sheet open, and it is still the same object, so
        // `sheet` can be used for the steps that follow.
        QVERIFY(!f.frame.overlay()->isClosing() && f.top<ConversationDetailsSheet>() == sheet);
        // Reads the stored conversation, since the `design` value in the fixture still lists Ann.
        QTRY_VERIFY(!f.storedConversation(f.design)->memberIds.contains(f.frame.ann.uid()));

        // Ann can be added back.
        f.click(sheet->addMembersButton());
        auto *add = f.top<AddMembersDialog>();
        QVERIFY(add);
        // The dialog offers only workspace members who are not in the channel, which is now Ann
        // alone. The button to add stays disabled until a box is checked.
        QCOMPARE(int(add->boxes().size()), 1);
        QVERIFY(!add->addButton()->isEnabled());
        add->boxes().front()->setChecked(true);
        f.click(add->addButton());
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Members added"));
        QTRY_VERIFY(f.storedConversation(f.design)->memberIds.contains(f.frame.ann.uid()));
    }

    void editingTheChannelKeepsTheNameAsTyped()
    {
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.design);
        QVERIFY(screen);
        auto *sheet = qobject_cast<ConversationDetailsSheet *>(
            showConversationDetailsSheet(screen, screen->store())->content());
        f.frame.settle();
        f.click(sheet->editButton());
        auto *dialog = f.top<EditChannelDialog>();
        QVERIFY(dialog);
        // The field holds the bare name; the "#" belongs to the sheet's title and is never part of
        // what is saved.
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("design"));
        dialog->nameField()->setText(QStringLiteral("   "));
        f.click(dialog->saveButton());
        // A name of blanks counts as empty: the error shows, and the dialog stays open with
        // nothing saved.
        QVERIFY(dialog->nameError()->isVisible());
        QCOMPARE(f.top<EditChannelDialog>(), dialog);

        // Only the blanks at the ends are dropped. The capitals and the space inside remain, so "
        // Design Crew " is saved as "Design Crew" and not turned into something like
        // "design-crew".
        dialog->nameField()->setText(QStringLiteral("  Design Crew "));
        dialog->topicField()->setText(QStringLiteral("  Pixels  "));
        f.click(dialog->saveButton());
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Channel updated"));
        QVERIFY(!f.top<EditChannelDialog>());
        const std::optional<Conversation> saved = f.storedConversation(f.design);
        QCOMPARE(saved->name, QStringLiteral("Design Crew"));
        QCOMPARE(saved->topic, QStringLiteral("Pixels"));
        // A description that was left empty is saved as none, not as an empty string.
        QCOMPARE(saved->description, std::nullopt);
        // The details sheet under the dialog stayed open and takes the new name from the store,
        // hence the retry.
        QTRY_COMPARE(sheet->titleText(), QStringLiteral("#Design Crew"));
    }

    void favouriteAndNotificationLevel()
    {
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        auto *sheet = qobject_cast<ConversationDetailsSheet *>(
            showConversationDetailsSheet(screen, screen->store())->content());
        f.frame.settle();
        FavoriteButton *favorite = sheet->favoriteButton();
        // The tooltip, which is also the accessible name, says what a click will do, while the
        // glyph shows the present state: an outline star for a channel that is not a favourite.
        QCOMPARE(favorite->toolTip(), QStringLiteral("Add to favorites"));
        QCOMPARE(favorite->glyph(), QStringLiteral("star"));
        f.click(favorite);
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Added to favorites"));
        // The button turns only when the changed favourites come back through the store, and that
        // can be after the snack bar.
        QTRY_COMPARE(favorite->toolTip(), QStringLiteral("Remove from favorites"));
        QCOMPARE(favorite->accessibleName(), QStringLiteral("Remove from favorites"));
        QCOMPARE(favorite->glyph(), QStringLiteral("starFill"));

        NotificationLevelButton *level = sheet->levelButton();
        QCOMPARE(level->toolTip(), QStringLiteral("Notifications for this channel"));
        // Nothing is stored for this channel yet, and that is a choice of its own, different from
        // "all": it follows the user's general setting, which the first label names.
        QCOMPARE(level->currentChoice(), NotificationLevelButton::Choice::useDefault);
        QCOMPARE(level->glyph(), QStringLiteral("bell"));
        QCOMPARE(level->choiceLabels().front(), QStringLiteral("Use my default (all messages)"));
        // Calls what a choice in the menu leads to, without opening the menu, and drives the
        // returned work until it is done.
        test::drive(f.frame.clock, level->choose(NotificationLevelButton::Choice::none));
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Notifications updated"));
        QTRY_COMPARE(level->currentChoice(), NotificationLevelButton::Choice::none);
        QCOMPARE(level->glyph(), QStringLiteral("bellSlash"));
    }

    void theDefaultLevelIsNamed_data()
    {
        // The column is a plain int because the level may be absent; any value from 0 up is cast
        // to ConversationNotificationLevel in the test.
        QTest::addColumn<int>("messageLevel"); // -1: none set
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<QString>("first");
        QTest::newRow("unset, on") << -1 << true << "Use my default (all messages)";
        // Only when no level is set does the on/off switch decide: on reads as all messages, off
        // as nothing.
        QTest::newRow("unset, off") << -1 << false << "Use my default (nothing)";
        QTest::newRow("mentions") << int(ConversationNotificationLevel::mentions) << true << "Use my default (mentions)";
        // A level that is set comes before the switch: notifications are off here, yet the label
        // says all messages.
        QTest::newRow("unknown reads as all") << int(ConversationNotificationLevel::unknown) << false
                                              << "Use my default (all messages)";
    }
    void theDefaultLevelIsNamed()
    {
        QFETCH(int, messageLevel);
        QFETCH(bool, notifications);
        QFETCH(QString, first);
        NotificationSettings settings;
        settings.messageNotifications = notifications;
        if (messageLevel >= 0)
            settings.messageLevel = ConversationNotificationLevel(messageLevel);
        const QStringList labels = NotificationLevelButton::labelsFor(settings);
        // Just the first label depends on the settings; the other three are fixed, and their order
        // matters to whoever picks by position.
        QCOMPARE(labels, (QStringList{first, QStringLiteral("All new messages"), QStringLiteral("Mentions and keywords"),
                                      QStringLiteral("Nothing")}));
        // A level this app does not know still counts as set and reads as all messages, whereas no
        // level at all means following the default.
        QCOMPARE(NotificationLevelButton::choiceFor(ConversationNotificationLevel::unknown),
                 NotificationLevelButton::Choice::all);
        QCOMPARE(NotificationLevelButton::choiceFor(std::nullopt), NotificationLevelButton::Choice::useDefault);
    }

    // Eight files at most; the header counts files and links; links alone are described.
    void theFilesSectionPreviewsAndCounts()
    {
        SheetsFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        const QString assets = SheetsFixture::conversationPath(f.general) + QStringLiteral("/assets/");
        // Writes one asset straight to the backend. The id serves as document id, as name and as
        // the end of the address, so it has to be unique in the test. All of them may share one
        // messageId.
        const auto asset = [&](const QString &id, ConversationAssetType type) {
            ConversationAsset a;
            a.id = id;
            a.workspaceId = f.workspace.id;
            a.conversationId = f.general.id;
            a.messageId = QStringLiteral("m");
            a.type = type;
            a.url = QStringLiteral("https://example.com/") + id;
            a.name = id;
            a.addedBy = f.frame.ann.uid();
            a.createdAt = nowForRecord();
            f.write(assets + id, a);
        };
        // One link is stored before the sheet opens and the rest while it is open, so both the
        // first reading and the later updates are covered, as well as "1 link" against "3 links".
        asset(QStringLiteral("l1"), ConversationAssetType::link);
        auto *sheet = qobject_cast<ConversationDetailsSheet *>(
            showConversationDetailsSheet(screen, screen->store())->content());
        QTRY_COMPARE(sheet->filesText(), QStringLiteral("No files yet — 1 link shared."));
        asset(QStringLiteral("l2"), ConversationAssetType::link);
        asset(QStringLiteral("l3"), ConversationAssetType::link);
        QTRY_COMPARE(sheet->filesText(), QStringLiteral("No files yet — 3 links shared."));
        // Even numbers become files and odd ones images, six of each. Images count as files here,
        // so there are 12 to preview and only 8 get a row.
        for (int i = 0; i < 12; ++i)
            asset(QStringLiteral("f%1").arg(i), i % 2 ? ConversationAssetType::image : ConversationAssetType::file);
        QTRY_COMPARE(int(sheet->fileRows().size()), 8);
        // The count covers everything shared, the 12 files and images and the 3 links, not the 8
        // rows below it. As soon as there is a file, the sentence about links gives way to an
        // empty text.
        QCOMPARE(sheet->viewAllButton()->text(), QStringLiteral("View all (15)"));
        QCOMPARE(sheet->filesText(), QString());
        // Each previewed file shows at its full height, one below the other, inside the sheet.
        f.frame.settle();
        // `below` is the lowest edge reached so far, in the sheet's coordinates. It starts at the
        // bottom of the "View all" button and moves down with each row, so a row that overlaps the
        // one above it fails.
        int below = sheet->viewAllButton()->mapTo(sheet, QPoint(0, sheet->viewAllButton()->height())).y();
        for (ListRow *row : sheet->fileRows()) {
            QVERIFY(row->isVisible());
            QVERIFY2(row->height() >= 40, qPrintable(QString::number(row->height())));
            const int top = row->mapTo(sheet, QPoint(0, 0)).y();
            QVERIFY(top >= below);
            below = top + row->height();
        }
        // After the loop this is the bottom of the eighth row, which must not run past the end of
        // the sheet.
        QVERIFY(below <= sheet->height());
    }
};

VELTRANA_WIDGET_TEST(MessageSheetsTest);

} // namespace veltrana

#include "message_sheets_test.moc"
