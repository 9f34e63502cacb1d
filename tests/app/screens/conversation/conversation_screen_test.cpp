// The conversation screen as Bea uses it in the signed-in App over an in-process backend with
// the access rules on, Ann writing from clients of her own: sending (at once, refused),
// mention suggestions of members and tasks and the markup they become, drafts across
// conversations, editing and replying, the read mark while the conversation stays open, and
// the typing line.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/task_repository.h"
#include "app/data/typed_documents.h"
#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/screens/conversation_sheets/message_actions_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/stores/messages_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/session_preferences.h"
#include "app/stores/task_mention_store.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "backend/engine/triggers/triggered_store.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Bea's App with a workspace of Ann's that Bea joined, both named, and a channel of both.
struct ConversationFixture
{
    // The order matters: the workspace has to exist before Bea can join it, and both are members
    // before their names are written and the channels created. The App isn't started here, so a
    // test can still seed messages, tasks or further members before its first open().
    ConversationFixture()
    {
        workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        nameMember(frame.ann.uid(), QStringLiteral("Ann Lee"));
        nameMember(frame.bea.uid(), QStringLiteral("Bea Cruz"));
        general = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
        random = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("random"), {frame.bea.uid()});
    }

    // Commits straight to the server's store as the system caller instead of through either user's
    // client. The field path is given as separate segments, so the uid stays one key of the
    // members map, and the update names only that member's displayName, no other part of the
    // workspace document.
    void nameMember(const QString &uid, const QString &name)
    {
        const std::string id = uid.toStdString();
        frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::update(backend::DocumentPath::parse("workspaces/" + workspace.id.toStdString()),
                                    {backend::FieldChange::set(backend::FieldPath({"members", id, "displayName"}),
                                                               backend::Value(name.toStdString()))})});
    }

    // Bea's App at size, showing the conversation.
    ConversationScreen *open(const Conversation &conversation, QSize size = QSize(1000, 700),
                             test::SignedInFrame::Host host = test::SignedInFrame::Host::appAlone)
    {
        // The App starts at the first call only. Later calls on the same fixture just navigate, so
        // their size and host arguments have no effect. A failed start gives null, which is why
        // the tests verify the result before using it.
        if (!frame.app && !frame.start(size, RootGateOutcome::app, host))
            return nullptr;
        frame.router().go(QStringLiteral("/conversation/") + conversation.id);
        ConversationScreen *found = nullptr;
        // Being visible isn't enough: the list must have left its loading state and the store must
        // hold the conversation, or a test could read a state that is about to change. Each turn
        // settles the frame for 50 ms and looks the screen up again, so a screen that never
        // appears leaves the result null.
        test::waitUntil([&] {
            frame.settle(50ms);
            found = shown(conversation.id);
            return found && found->listState() != ConversationScreen::ListState::loading
                   && found->store()->conversation.peek();
        });
        frame.settle();
        return found;
    }
    // Screens of other conversations can be in the App's tree as well, so both the id and the
    // visibility are compared. It reads frame.app without a check, so call it only once open() has
    // started the App.
    ConversationScreen *shown(const QString &conversationId) const
    {
        for (ConversationScreen *screen : frame.app->findChildren<ConversationScreen *>())
            if (screen->conversationId() == conversationId && screen->isVisible())
                return screen;
        return nullptr;
    }

    // A message of Ann's, `secondsAgo` before now.
    Message annMessage(const Conversation &c, const QString &id, const QString &text, int secondsAgo = 0) const
    {
        // Builds the record without sending it, so a test can still change the sender or add a
        // quote before storing it. With secondsAgo = 30 it is dated half a minute before now,
        // which puts it below anything written later in the newest-first list.
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = workspace.id;
        m.senderId = frame.ann.uid();
        m.senderName = QStringLiteral("Ann Lee");
        m.content = TextMessageContent{text, {}, {}};
        m.createdAt = nowForRecord().addSecs(-secondsAgo);
        return m;
    }
    void annSends(const Message &message)
    {
        // Goes through Ann's own client, so Bea's App learns of the message as it would of any
        // other user's. Settling afterwards gives her screen time to take it in, though tests
        // still poll for the row.
        test::drive(frame.clock, annMessages.sendMessage(message));
        frame.settle();
    }
    // `count` messages of Ann's, a minute apart, the newest a minute ago, written by the server.
    void seed(const Conversation &c, int count)
    {
        const auto converter = documentConverter<Message>();
        std::vector<backend::Write> writes;
        // Index 0 is the oldest. With count = 40, s0 is dated 40 minutes ago and s39 one minute
        // ago, so s39 is the newest and is the id the scrolling and read mark tests look for. The
        // three-line texts make the rows tall enough for a list that scrolls.
        for (int i = 0; i < count; ++i) {
            const Message m = annMessage(c, QStringLiteral("s%1").arg(i), QStringLiteral("line %1\nand more\nand more").arg(i),
                                         60 * (count - i));
            writes.push_back(backend::Write::set(
                backend::DocumentPath::parse("workspaces/" + workspace.id.toStdString() + "/conversations/"
                                             + c.id.toStdString() + "/messages/" + m.id.toStdString()),
                converter.write(m)));
        }
        // All the messages go in with one commit as the system caller, so the App sees them
        // together and no send by a client is involved.
        frame.services.backend().serverStore().commit(backend::CallerContext::system(), std::move(writes));
    }

    // Bea's read cursor of the conversation: the id of the message it names ("" without one),
    // none without a cursor.
    std::optional<QString> readMark(const Conversation &c)
    {
        // Settling first lets a cursor write that is still under way reach the backend. That is
        // what makes an unchanged result meaningful when a test checks that the mark did not move.
        frame.settle();
        const auto stored = frame.services.backend().stored("users/" + frame.bea.uid().toStdString()
                                                            + "/conversationReads/" + c.id.toStdString());
        if (!stored)
            return std::nullopt;
        const backend::Value *id = stored->find("lastReadMessageId");
        // A cursor whose field is absent or not a string gives "", which keeps it apart from the
        // nullopt for a cursor document that does not exist.
        return id && id->isString() ? QString::fromStdString(id->asString()) : QString();
    }

    // Bea's messages as her store holds them, the newest first.
    static const std::vector<SharedMessage> &messagesOf(ConversationScreen *screen) { return screen->store()->messages.peek(); }
    // Gives null for a message whose content is not text. The callers dereference the result
    // directly because they have just sent or seeded text messages.
    static const TextMessageContent *textOf(const Message &message) { return message.content.as<TextMessageContent>(); }

    // Sends key events to the field, so its own key handling and the suggestions run as they do
    // for a user. The settling is kept to 50 ms; checks on things that may arrive later poll for
    // themselves.
    void type(ConversationScreen *screen, const QString &text)
    {
        QTest::keyClicks(screen->composer()->field(), text);
        frame.settle(50ms);
    }
    // Settles after the key, so a send or save normally has its answer by the time this returns. A
    // test that needs a second Enter before that answer must call QTest::keyClick directly, as the
    // editing test does.
    void pressEnter(ConversationScreen *screen, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(screen->composer()->field(), Qt::Key_Return, modifiers);
        frame.settle();
    }

    // Has to stay the first member: annMessages is initialised from frame.ann's database, and
    // members are built in declaration order and destroyed in reverse, so the repository goes
    // before the database it refers to.
    test::SignedInFrame frame;
    Workspace workspace;
    Conversation general;
    Conversation random;
    MessageRepository annMessages{*frame.ann.client.database, sharedLogger()};
};

// The chips the candidate row holds now (earlier ones may wait for their deletion).
std::vector<Chip *> chipsOf(QWidget *chips)
{
    // Walks the layout instead of searching the children, because a chip already taken out of the
    // row remains a child until its deletion runs. Layout items without a widget and widgets of
    // other kinds are skipped, and a row without a layout gives an empty list.
    std::vector<Chip *> found;
    for (int i = 0; chips->layout() && i < chips->layout()->count(); ++i)
        if (auto *chip = qobject_cast<Chip *>(chips->layout()->itemAt(i)->widget()))
            found.push_back(chip);
    return found;
}

// Keeps the order of the row, so comparing with a list of names also checks the order in which the
// candidates are offered.
QStringList chipLabels(QWidget *chips)
{
    QStringList labels;
    for (Chip *chip : chipsOf(chips))
        labels << chip->label();
    return labels;
}

// Matches the whole label exactly and gives null without a match. Tests that click the result rely
// on the chip being there, and mostly compare the row's labels first.
Chip *chipLabelled(QWidget *chips, const QString &label)
{
    for (Chip *chip : chipsOf(chips))
        if (chip->label() == label)
            return chip;
    return nullptr;
}

// The text the task row shows instead of chips ("" when it shows chips or nothing).
QString taskRowText(QWidget *chips)
{
    for (int i = 0; chips->layout() && i < chips->layout()->count(); ++i)
        if (auto *label = qobject_cast<TextLabel *>(chips->layout()->itemAt(i)->widget()))
            return label->text();
    return QString();
}

// The region of every paint a widget received since it was watched.
class PaintRecorder final : public QObject
{
public:
    // Filters the widget's events for as long as the recorder lives, so only paints delivered
    // after its construction count. Qt drops the filter by itself when the recorder is destroyed.
    explicit PaintRecorder(QWidget *widget) { widget->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The regions are united in the widget's own coordinates, so several partial repaints
        // together can cover a point that no single one did.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        // Returning false passes the event on. Returning true would swallow the paint and the
        // widget would never draw.
        return false;
    }
};

} // namespace

// Each test function builds its own ConversationFixture, so no backend data, drafts or read marks
// carry over from one to the next. Functions with a _data partner run once for each row, again
// with a fresh fixture.
class ConversationScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function and every data row, when the fixture on the test's stack is
    // already gone. Flushing here handles what its teardown left in the event queue before the
    // next App is built.
    void cleanup() { test::flushEvents(); }

    // A conversation whose messages failed to load says so and offers to try again; it never
    // looks like an empty conversation.
    void aFailedLoadSaysSoAndOffersToTryAgain()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.random);
        QVERIFY(screen);
        // The starting point is a conversation that really is empty, so the test shows the screen
        // changing from the empty state to the failed one, the two that must not be confused.
        QCOMPARE(screen->listState(), ConversationScreen::ListState::empty);
        // The messages' query fails, as a refused or broken listen ends.
        screen->store()->messagesFailure.set(QStringLiteral("The result of this query is unavailable"));
        // The failure was put straight into the store, with no query actually breaking, so this
        // covers how the screen reacts to it. The state is polled because the screen may follow
        // the store only after events have run.
        QTRY_COMPARE(screen->listState(), ConversationScreen::ListState::failed);
        QVERIFY(screen->retryButton()->isVisible());
        QCOMPARE(screen->retryButton()->text(), QStringLiteral("Try again"));
        // The widget for the empty state is found even while hidden, so this checks its visibility
        // and not its absence.
        QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("emptyConversation"))->isVisible());

        // Trying again starts the query anew: the failure goes, and what is stored shows.
        f.seed(f.random, 2);
        QTest::mouseClick(screen->retryButton(), Qt::LeftButton);
        // Checked right after the click without polling: the retry itself clears the failure and
        // doesn't wait for the new query to answer.
        QVERIFY(!screen->store()->messagesFailure.peek().has_value());
        QTRY_COMPARE(screen->listState(), ConversationScreen::ListState::messages);
        // Both seeded messages were stored after the failure was set, so seeing them means the
        // retry brought in the current content of the conversation.
        QCOMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(2));
        QVERIFY(f.frame.services.uncaught.empty());
    }

    void enterSendsAndShiftEnterStartsANewLine()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        QCOMPARE(screen->listState(), ConversationScreen::ListState::empty);
        ConversationComposer *composer = screen->composer();

        // Only blanks: nothing is sent.
        f.type(screen, QStringLiteral("   "));
        f.pressEnter(screen);
        // The three blanks are still in the field at this point; only the sending is held back.
        // That is why the next step empties the field, or they would lead the text that follows.
        QVERIFY(ConversationFixture::messagesOf(screen).empty());

        composer->setText(QString());
        f.type(screen, QStringLiteral("first line"));
        f.pressEnter(screen, Qt::ShiftModifier);
        f.type(screen, QStringLiteral("second line"));
        // Shift+Enter put a line break into the field, and the list is still empty. The plain
        // Enter below then sends both lines as one message.
        QCOMPARE(composer->text(), QStringLiteral("first line\nsecond line"));
        QVERIFY(ConversationFixture::messagesOf(screen).empty());

        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(1));
        // Copies the message out of the store, so the checks below don't depend on the list
        // staying as it is while the screen goes on updating it.
        const Message sent = ConversationFixture::messagesOf(screen).front();
        QCOMPARE(ConversationFixture::textOf(sent)->text, QStringLiteral("first line\nsecond line"));
        QCOMPARE(sent.senderId, f.frame.bea.uid());
        // The name is the one nameMember() gave Bea in the workspace, so the message carries her
        // workspace display name.
        QCOMPARE(sent.senderName, QStringLiteral("Bea Cruz"));
        QCOMPARE(composer->text(), QString());
        QCOMPARE(screen->listState(), ConversationScreen::ListState::messages);
        QVERIFY(screen->messageList()->messageModel()->rowOf(sent.id) >= 0);
        // A row also exists while its message is on the way, so finding it would not prove that
        // the send went through. The pending flag being off does.
        QVERIFY(!screen->messageList()->messageModel()->row(screen->messageList()->messageModel()->rowOf(sent.id)).pending);
        QVERIFY(f.frame.services.uncaught.empty());
    }

    // The backend refuses a message over its size: the text stays for another try and the
    // snackbar says so.
    void aRefusedSendKeepsTheTextAndSaysSo()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        // 52 * 1024 is 53,248 repeats of six ASCII characters, 319,488 bytes, and 319,487 after
        // the last blank is trimmed. That is well over 256 KiB, which is 262,144 bytes.
        const QString huge = QStringLiteral("words ").repeated(52 * 1024).trimmed(); // over 256 KiB
        // Set in one step, since typing it would take more than 300,000 key events.
        screen->composer()->setText(huge);
        f.frame.settle();
        f.pressEnter(screen);
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Could not send message"));
        QCOMPARE(screen->composer()->text(), huge);
        // The refused message must not linger in the list, where it would look as if it had been
        // posted.
        QVERIFY(ConversationFixture::messagesOf(screen).empty());
        // A button left busy after the refusal would stand in the way of the next try, for which
        // the text was kept.
        QVERIFY(!screen->composer()->sendButton()->isBusy());
        // The draft is kept too.
        QCOMPARE(QString::fromStdString(getConversationDraft(*maybeSharedPreferences(), f.general.id.toStdString())
                                            .value_or(std::string())),
                 huge);
    }

    // Each row gives what is typed and the chips expected, in order; an empty list means that the
    // row of chips stays hidden. The teammate comes before the members and answers to "ai" as well
    // as to the start of its name, and "lee" finds Ann Lee by her second word whatever the case.
    // In "mail@ann" the sign follows a letter, so no query starts.
    void memberSuggestionsFollowTheQuery_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("chips");
        const QString ai = QStringLiteral("veltrana");
        const QString ann = QStringLiteral("Ann Lee");
        QTest::newRow("the sign alone") << "@" << QStringList{ai, ann};
        QTest::newRow("a prefix of the teammate") << "hi @velt" << QStringList{ai};
        QTest::newRow("ai") << "@ai" << QStringList{ai};
        QTest::newRow("inside a name") << "@lee" << QStringList{ann};
        QTest::newRow("the viewer is never offered") << "@bea" << QStringList{};
        QTest::newRow("after a letter") << "mail@ann" << QStringList{};
        QTest::newRow("31 characters") << QStringLiteral("@") + QString(31, QLatin1Char('a')) << QStringList{};
    }
    void memberSuggestionsFollowTheQuery()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, chips);
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        auto *candidates = screen->composer()->findChild<QWidget *>(QStringLiteral("memberCandidates"));
        QVERIFY(candidates);
        f.type(screen, typed);
        // Visibility is checked for every row of data, but the labels only when chips are
        // expected, because with no candidates the row is simply hidden.
        QCOMPARE(candidates->isVisible(), !chips.isEmpty());
        if (!chips.isEmpty())
            QCOMPARE(chipLabels(candidates), chips);
    }

    // A member and a task picked from the chips become the markup; a link stays as written.
    void mentionsOfMembersAndTasksAreSentAsMarkup()
    {
        ConversationFixture f;
        const Project project = f.frame.ann.createProject(f.frame.clock, f.workspace, QStringLiteral("Launch"));
        TaskRepository tasks(*f.frame.ann.client.database, *f.frame.ann.client.auth, sharedLogger());
        const ProjectTask open = ProjectTask::initial(f.workspace.id, project.id, project.columns.front().id, 1,
                                                      QStringLiteral("Draft the press kit"), f.frame.ann.uid());
        ProjectTask done = ProjectTask::initial(f.workspace.id, project.id, project.columns.front().id, 2,
                                                QStringLiteral("Book the press room"), f.frame.ann.uid());
        // Both titles contain "press", so both match the query below. This one is marked completed
        // and is expected after the open task.
        done.completedAt = nowForRecord();
        test::drive(f.frame.clock, tasks.createTask(open));
        test::drive(f.frame.clock, tasks.createTask(done));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        // The two candidate rows are looked up once by object name. The composer keeps these
        // widgets and changes only the chips inside them, so the pointers serve for the whole
        // test, while chips must be fetched anew each time.
        auto *members = composer->findChild<QWidget *>(QStringLiteral("memberCandidates"));
        auto *taskChips = composer->findChild<QWidget *>(QStringLiteral("taskCandidates"));

        f.type(screen, QStringLiteral("Hi @an"));
        // "veltrana" contains "an" too, but in the middle of the word, and it is not offered. A
        // query matches from the start of a word.
        QCOMPARE(chipLabels(members), QStringList{QStringLiteral("Ann Lee")});
        QTest::mouseClick(chipLabelled(members, QStringLiteral("Ann Lee")), Qt::LeftButton);
        f.frame.settle();
        // The pick replaces the typed "@an" with the full name and adds a blank, so the next words
        // can follow at once and the query is over.
        QCOMPARE(composer->text(), QStringLiteral("Hi @Ann Lee "));
        QVERIFY(!members->isVisible());

        f.type(screen, QStringLiteral("see [the kit](https://example.com/kit?a=1) for #press"));
        // Polled, unlike the member chips above, since the matching tasks may show up a little
        // later than the keystrokes.
        QTRY_COMPARE(chipLabels(taskChips),
                     (QStringList{QStringLiteral("Draft the press kit"), QStringLiteral("Book the press room")}));
        QTest::mouseClick(chipLabelled(taskChips, QStringLiteral("Draft the press kit")), Qt::LeftButton);
        f.frame.settle();
        QCOMPARE(composer->text(), QStringLiteral("Hi @Ann Lee see [the kit](https://example.com/kit?a=1) for #Draft the press kit "));
        // A query without a match shows a text in place of the chips. There is nothing to pick in
        // it, so the Enter below sends the message and is not taken by the list.
        f.type(screen, QStringLiteral("#nothing"));
        QTRY_COMPARE(taskRowText(taskChips), QStringLiteral("No matching tasks"));

        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(1));
        const TextMessageContent *text = ConversationFixture::textOf(ConversationFixture::messagesOf(screen).front());
        // The field shows readable names and the sent text holds ids: "@Ann Lee" becomes @[uid]
        // and "#Draft the press kit" becomes #[project:task]. "#nothing" was never picked, so it
        // stays as typed, and the link keeps its query string.
        QCOMPARE(text->text, QStringLiteral("Hi @[%1] see [the kit](https://example.com/kit?a=1) for #[%2:%3] #nothing")
                                 .arg(f.frame.ann.uid(), project.id, open.id));
        // The picked mentions are also listed beside the text. The unmatched "#nothing" adds no
        // entry to the task mentions, so that list holds one.
        QCOMPARE(text->mentions.size(), 1);
        QCOMPARE(text->mentions.front().userId, f.frame.ann.uid());
        QCOMPARE(text->mentions.front().displayName, QStringLiteral("Ann Lee"));
        QCOMPARE(text->taskMentions.size(), 1);
        QCOMPARE(text->taskMentions.front().taskId, open.id);
    }

    // A long draft: the field grows a line at a time to five lines with its first line in view,
    // then scrolls; it never scrolls sideways, which would cut the first glyph of every line.
    void aGrowingDraftKeepsItsFirstLineAndItsLeftEdgeInView()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general, QSize(700, 700));
        QVERIFY(screen);
        ComposerField *field = screen->composer()->field();
        field->setFocus();
        // Counts the lines as laid out, wrapped ones included. This draft has no line breaks and
        // is a single block, so counting blocks would always give one. A block without a layout
        // counts as one line.
        const auto lines = [field] {
            int count = 0;
            for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next())
                count += block.layout() ? block.layout()->lineCount() : 1;
            return count;
        };
        int grown = 1;
        for (int word = 0; word < 80; ++word) {
            // Words 6, 13, 20 and so on are the longer "Wayfinding, " and the others "planning ",
            // so the wrap does not fall at the same place in every line.
            QTest::keyClicks(field, word % 7 == 6 ? QStringLiteral("Wayfinding, ") : QStringLiteral("planning "));
            // The field's height follows its text through events, so these have to run before the
            // scroll positions are read.
            test::flushEvents();
            // Checked after every one of the 80 words, also once the draft is past the height
            // limit, because scrolling sideways is wrong at any length.
            QCOMPARE(field->horizontalScrollBar()->value(), 0);
            // Only up to the limit must the whole draft be in view. Beyond it the field scrolls
            // down, and its first line may leave the view.
            if (lines() <= ComposerField::kMaxLines) {
                grown = std::max(grown, lines());
                QVERIFY2(field->verticalScrollBar()->value() == 0,
                         qPrintable(QStringLiteral("scrolled by %1 at %2 lines").arg(field->verticalScrollBar()->value()).arg(lines())));
                // Every line shows whole.
                QTextCursor start(field->document());
                QTextCursor end(field->document());
                end.movePosition(QTextCursor::End);
                // The cursor rectangles are in viewport coordinates. The start not lying above 0
                // and the end staying inside the viewport's height together mean that no line is
                // cut off.
                QVERIFY(field->cursorRect(start).top() >= 0);
                QVERIFY2(field->cursorRect(end).bottom() < field->viewport()->height(),
                         qPrintable(QStringLiteral("%1 high for lines to %2")
                                        .arg(field->viewport()->height())
                                        .arg(field->cursorRect(end).bottom())));
            }
        }
        // These two guard the loop itself: the checks did run at the full number of lines, and the
        // draft then grew past it, so the scrolling case was reached as well.
        QCOMPARE(grown, ComposerField::kMaxLines);
        QVERIFY(lines() > ComposerField::kMaxLines);
    }

    // The suggestions from the keyboard: Up and Down move, Tab or Enter take the highlighted
    // member (and Enter sends nothing then), Escape closes the list; Enter sends only when no
    // list is open.
    void theKeyboardPicksAMemberFromTheSuggestions()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        ComposerField *field = composer->field();
        auto *members = composer->findChild<QWidget *>(QStringLiteral("memberCandidates"));
        // Asks the field anew each time, because the highlighted chip changes with every key. No
        // highlight gives "".
        const auto highlighted = [&] {
            Chip *chip = field->highlightedSuggestion();
            return chip ? chip->label() : QString();
        };

        f.type(screen, QStringLiteral("Hi @"));
        QCOMPARE(chipLabels(members), (QStringList{QStringLiteral("veltrana"), QStringLiteral("Ann Lee")}));
        QTRY_COMPARE(highlighted(), QStringLiteral("veltrana"));
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(highlighted(), QStringLiteral("Ann Lee"));
        // With two candidates, Down from the last goes round to the first, and Up from the first
        // goes round to the last.
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(highlighted(), QStringLiteral("veltrana"));
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(highlighted(), QStringLiteral("Ann Lee"));
        QTest::keyClick(field, Qt::Key_Tab);
        f.frame.settle();
        QCOMPARE(composer->text(), QStringLiteral("Hi @Ann Lee "));
        // Tab normally moves the focus to the next widget. While the list is open it takes the
        // highlighted member, and the keyboard has to remain in the field.
        QVERIFY(field->hasFocus());
        QVERIFY(!members->isVisible());

        f.type(screen, QStringLiteral("and @an"));
        QTRY_COMPARE(highlighted(), QStringLiteral("Ann Lee"));
        f.pressEnter(screen);
        QCOMPARE(composer->text(), QStringLiteral("Hi @Ann Lee and @Ann Lee "));
        // The same Enter that took the second mention must not also send the message.
        QVERIFY(ConversationFixture::messagesOf(screen).empty());

        f.type(screen, QStringLiteral("@ve"));
        QVERIFY(members->isVisible());
        QTest::keyClick(field, Qt::Key_Escape);
        f.frame.settle();
        QVERIFY(!members->isVisible());
        QCOMPARE(field->highlightedSuggestion(), nullptr);
        // Escape closes the list and leaves the typed "@ve" in place.
        QCOMPARE(composer->text(), QStringLiteral("Hi @Ann Lee and @Ann Lee @ve"));
        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(1));
        const TextMessageContent *text = ConversationFixture::textOf(ConversationFixture::messagesOf(screen).front());
        // With the list closed, Enter sends. Both picked mentions become markup with Ann's uid,
        // while "@ve" stays plain text because no member was taken for it.
        QCOMPARE(text->text, QStringLiteral("Hi @[%1] and @[%1] @ve").arg(f.frame.ann.uid()));
    }

    // In a direct message only its members are offered.
    void aDirectMessageOffersOnlyItsMembers()
    {
        ConversationFixture f;
        // Cai joins the workspace but not the direct message.
        test::AppUserElsewhere cai(f.frame.services.backend(), "cai@example.com");
        cai.joinOnInvitation(f.frame.clock, f.frame.ann, f.workspace);
        // The name is chosen to match "@ann" just as "Ann Lee" does. Only membership of the
        // conversation can then keep Cai out of the suggestions.
        f.nameMember(cai.uid(), QStringLiteral("Annika Cai"));
        Conversation::DirectMessageFields fields;
        fields.createdBy = f.frame.ann.uid();
        fields.memberNames.set(f.frame.ann.uid(), QStringLiteral("Ann Lee"));
        fields.memberNames.set(f.frame.bea.uid(), QStringLiteral("Bea Cruz"));
        fields.workspaceId = f.workspace.id;
        const Conversation dm = test::drive(
            f.frame.clock, f.frame.ann.conversations.getOrCreateDirectMessage(Conversation::directMessage(std::move(fields))));
        ConversationScreen *screen = f.open(dm);
        QVERIFY(screen);
        // Bea sees the direct message under the name of its other member.
        QCOMPARE(screen->titleText(), QStringLiteral("Ann Lee"));
        auto *members = screen->composer()->findChild<QWidget *>(QStringLiteral("memberCandidates"));
        f.type(screen, QStringLiteral("@ann"));
        QCOMPARE(chipLabels(members), QStringList{QStringLiteral("Ann Lee")});

        // In a channel of the three, both are.
        const Conversation team = f.frame.ann.createChannel(f.frame.clock, f.workspace, QStringLiteral("team"),
                                                            {f.frame.bea.uid(), cai.uid()});
        screen = f.open(team);
        QVERIFY(screen);
        // The channel has a screen of its own with its own composer, so the candidate row must be
        // looked up again. The earlier pointer belongs to the direct message's screen.
        members = screen->composer()->findChild<QWidget *>(QStringLiteral("memberCandidates"));
        f.type(screen, QStringLiteral("@ann"));
        QCOMPARE(chipLabels(members), (QStringList{QStringLiteral("Ann Lee"), QStringLiteral("Annika Cai")}));
    }

    void draftsSurviveSwitchingConversations()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        f.type(screen, QStringLiteral("half a thought"));
        screen = f.open(f.random);
        QVERIFY(screen);
        // The text left behind in "general" must not follow her into another conversation.
        QCOMPARE(screen->composer()->text(), QString());
        f.type(screen, QStringLiteral("for random"));

        screen = f.open(f.general);
        QVERIFY(screen);
        QCOMPARE(screen->composer()->text(), QStringLiteral("half a thought"));
        // Sending removes the draft; a blank text too.
        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(1));
        screen = f.open(f.random);
        QVERIFY(screen);
        QCOMPARE(screen->composer()->text(), QStringLiteral("for random"));
        screen->composer()->setText(QStringLiteral("  "));
        screen = f.open(f.general);
        QVERIFY(screen);
        // The draft of "general" went away with the send, so coming back shows an empty field and
        // not the text that was already posted.
        QCOMPARE(screen->composer()->text(), QString());
        screen = f.open(f.random);
        QVERIFY(screen);
        // Leaving with only blanks removed the earlier "for random". Had the blank text been
        // ignored instead, the old draft would be back here.
        QCOMPARE(screen->composer()->text(), QString());
    }

    // Editing starts from the markup (the link keeps its address, the mention its member),
    // refuses an empty text and ends with the banner's close.
    void editingKeepsLinksAndMentions()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        f.type(screen, QStringLiteral("@ann"));
        QTest::mouseClick(chipLabelled(composer->findChild<QWidget *>(QStringLiteral("memberCandidates")),
                                       QStringLiteral("Ann Lee")),
                          Qt::LeftButton);
        f.type(screen, QStringLiteral("read [the plan](https://example.com/plan)"));
        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(1));
        const Message sent = ConversationFixture::messagesOf(screen).front();

        // Starts the edit through the store, the state that the composer and its banner follow.
        screen->store()->setEditing(sent);
        f.frame.settle();
        QVERIFY(composer->editBanner()->isVisible());
        QCOMPARE(composer->editBanner()->label()->text(), QStringLiteral("Editing message"));
        QCOMPARE(composer->sendButton()->glyph(), QStringLiteral("check"));
        QCOMPARE(composer->sendButton()->toolTip(), QStringLiteral("Save"));
        // The stored markup is turned back into what a writer reads: the mention shows as the
        // member's name, while the link stays in its written form with its address, so saving
        // can't lose it.
        QCOMPARE(composer->text(), QStringLiteral("@Ann Lee read [the plan](https://example.com/plan)"));
        QCOMPARE(QApplication::focusWidget(), composer->field());

        // Empty: nothing saved, the edit stays open.
        composer->setText(QStringLiteral("   "));
        f.pressEnter(screen);
        QVERIFY(screen->store()->editingMessage.peek());

        composer->setText(QStringLiteral("@Ann Lee read [the plan](https://example.com/plan) today"));
        // Enter twice before the first save is back: one edit is written.
        const auto edits = std::make_shared<int>(0);
        // The hook counts the writes to this one message, whatever else is committed meanwhile.
        // The counter is shared because the hook stays in the store and holds on to it. The cast
        // relies on the fixture's server store being a TriggeredDocumentStore.
        static_cast<backend::TriggeredDocumentStore &>(f.frame.services.backend().serverStore())
            .addHook("count edits", [edits, id = sent.id.toStdString()](backend::BatchEditor &batch) {
                for (std::size_t i = 0; i < batch.writerCount(); ++i)
                    if (batch.writes()[i].path.id() == id)
                        ++*edits;
            });
        // Both keys go in without settling between them, so the second arrives while the first
        // save is still open. pressEnter() would let the first one finish.
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        f.frame.settle();
        QTRY_VERIFY(!screen->store()->editingMessage.peek());
        f.frame.settle();
        // The count is read only after the edit has closed and the frame has settled again, so a
        // second write would have had time to show.
        QCOMPARE(*edits, 1);
        QTRY_COMPARE(ConversationFixture::textOf(ConversationFixture::messagesOf(screen).front())->text,
                     QStringLiteral("@[%1] read [the plan](https://example.com/plan) today").arg(f.frame.ann.uid()));
        // Taken again from the store, because the copy in "sent" still holds the text and mentions
        // from before the edit.
        const Message edited = ConversationFixture::messagesOf(screen).front();
        QVERIFY(edited.editedAt);
        QCOMPARE(ConversationFixture::textOf(edited)->mentions.size(), 1);
        QCOMPARE(composer->text(), QString());
        QVERIFY(!composer->editBanner()->isVisible());
        QCOMPARE(composer->sendButton()->glyph(), QStringLiteral("send"));

        // Closing the banner ends an edit without saving; the field empties.
        screen->store()->setEditing(edited);
        f.frame.settle();
        composer->setText(QStringLiteral("never saved"));
        QVERIFY(qobject_cast<IconButton *>(composer->editBanner()->closeButton())); // the kit's icon button
        QTest::mouseClick(composer->editBanner()->closeButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(!screen->store()->editingMessage.peek());
        QCOMPARE(composer->text(), QString());
        // Compared with the text saved before: "never saved" has reached neither the list nor, as
        // the check above shows, the emptied field.
        QCOMPARE(ConversationFixture::textOf(ConversationFixture::messagesOf(screen).front())->text,
                 ConversationFixture::textOf(edited)->text);
    }

    void aReplyCarriesTheQuotedMessage()
    {
        ConversationFixture f;
        f.annSends(f.annMessage(f.general, QStringLiteral("a1"), QStringLiteral("Lunch at [noon](https://example.com)?"), 30));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        const Message asked = ConversationFixture::messagesOf(screen).front();

        screen->store()->setReplyingTo(asked);
        f.frame.settle();
        QVERIFY(composer->replyBanner()->isVisible());
        // The quote reads as plain words: "Lunch at [noon](...)?" becomes "Lunch at noon?",
        // without the address.
        QCOMPARE(composer->replyBanner()->label()->text(), QStringLiteral("Replying to Ann Lee: Lunch at noon?"));
        // Editing replaces the reply, and the other way round.
        screen->store()->setEditing(asked);
        f.frame.settle();
        QVERIFY(!composer->replyBanner()->isVisible());
        screen->store()->setReplyingTo(asked);
        f.frame.settle();
        QVERIFY(!composer->editBanner()->isVisible());
        // The edit had filled the field with Ann's text. Switching to the reply must clear it, or
        // her own words would be sent back as the answer.
        QCOMPARE(composer->text(), QString());

        f.type(screen, QStringLiteral("Yes!"));
        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(2));
        // The question is dated 30 seconds back and the list runs from newest to oldest, so the
        // reply is at the front.
        const Message reply = ConversationFixture::messagesOf(screen).front();
        QVERIFY(reply.repliedMessage);
        QCOMPARE(reply.repliedMessage->messageId, asked.id);
        QCOMPARE(reply.repliedMessage->senderId, f.frame.ann.uid());
        QVERIFY(!composer->replyBanner()->isVisible());
        QVERIFY(!screen->store()->replyingTo.peek());
        // The quote shows on the row.
        const MessageListView *list = screen->messageList();
        const MessageTile tile = list->tileAt(list->messageModel()->rowOf(reply.id));
        // The reply's own sender is Bea, and its text is "Yes!", so a piece of text reading "Ann
        // Lee" on this tile can only come from the quote.
        const bool quoted = std::any_of(tile.items.begin(), tile.items.end(), [](const TileItem &item) {
            const auto *text = std::get_if<TileText>(&item);
            return text && text->text == QStringLiteral("Ann Lee");
        });
        QVERIFY(quoted);

        // Closing the banner drops the reply target.
        screen->store()->setReplyingTo(asked);
        f.frame.settle();
        QTest::mouseClick(composer->replyBanner()->closeButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(!screen->store()->replyingTo.peek());
    }

    // A quote of a webhook's message names the webhook as its own row does, by the name the
    // message carries ("Integration" only when it has none).
    void aQuoteOfAWebhookMessageNamesTheWebhook_data()
    {
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("named") << "Deploys" << "Deploys";
        QTest::newRow("nameless") << "" << "Integration";
    }
    void aQuoteOfAWebhookMessageNamesTheWebhook()
    {
        QFETCH(QString, senderName);
        QFETCH(QString, shown);
        ConversationFixture f;
        Message posted = f.annMessage(f.general, QStringLiteral("w1"), QStringLiteral("Build 12 is live"), 60);
        posted.senderId = QStringLiteral("webhook:hook1");
        // The nameless row stores no name at all and not an empty one; the quote below takes over
        // the same value.
        posted.senderName = senderName.isEmpty() ? std::nullopt : std::optional<QString>(senderName);
        Message reply = f.annMessage(f.general, QStringLiteral("r1"), QStringLiteral("Thanks!"), 30);
        reply.repliedMessage = RepliedMessage{posted.id, posted.senderId, posted.senderName, QStringLiteral("Build 12 is live")};
        const auto converter = documentConverter<Message>();
        std::vector<backend::Write> writes;
        for (const Message &m : {posted, reply})
            writes.push_back(backend::Write::set(
                backend::DocumentPath::parse("workspaces/" + f.workspace.id.toStdString() + "/conversations/"
                                             + f.general.id.toStdString() + "/messages/" + m.id.toStdString()),
                converter.write(m)));
        // Written as the system caller, since the first message's sender is a webhook and no
        // signed-in user's client could be used to send it as its own.
        f.frame.services.backend().serverStore().commit(backend::CallerContext::system(), std::move(writes));
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        const MessageListView *list = screen->messageList();
        QTRY_VERIFY(list->messageModel()->rowOf(reply.id) >= 0);
        // The tile examined is the reply, which Ann sent, so the webhook's name or "Integration"
        // on it has to come from the quote.
        const MessageTile tile = list->tileAt(list->messageModel()->rowOf(reply.id));
        QStringList texts;
        for (const TileItem &item : tile.items)
            if (const auto *text = std::get_if<TileText>(&item))
                texts << text->text;
        QVERIFY2(texts.contains(shown), qPrintable(texts.join(QStringLiteral(" | "))));
    }

    // In the program's window, with the sheets' animations running: after "Reply" or "Edit
    // message" in the actions sheet opened from the list by the keyboard, what is typed next
    // goes into the composer.
    void aSheetActionThatStartsTypingLeavesTheKeyboardInTheComposer_data()
    {
        // The value is both the label on the sheet and the key by which the test finds the action.
        QTest::addColumn<QString>("action");
        QTest::newRow("reply") << QStringLiteral("Reply");
        QTest::newRow("edit") << QStringLiteral("Edit message");
    }
    void aSheetActionThatStartsTypingLeavesTheKeyboardInTheComposer()
    {
        QFETCH(QString, action);
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general, QSize(1000, 700), test::SignedInFrame::Host::mainWindow);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        f.type(screen, QStringLiteral("Mine"));
        f.pressEnter(screen);
        QTRY_COMPARE(ConversationFixture::messagesOf(screen).size(), std::size_t(1));
        const Message mine = ConversationFixture::messagesOf(screen).front();
        const QString id = mine.id;

        // Switched on only after the setup, so that just the sheet's opening and closing take
        // time. That is when the focus could end up somewhere other than in the composer.
        motion::setAnimationsEnabled(true);
        MessageListView *list = screen->messageList();
        list->setFocus(Qt::OtherFocusReason);
        // The message is made the current one and Enter pressed on the list, so the sheet opens
        // with the focus in the list and not in the composer.
        list->setCurrentIndex(list->model()->index(list->messageModel()->rowOf(id), 0));
        QTest::keyClick(list, Qt::Key_Return);
        MessageActionsSheet *sheet = nullptr;
        // There may be no overlay yet, so the lookup allows for null and is repeated until the
        // sheet exists and is visible.
        QTRY_VERIFY((sheet = f.frame.overlay() ? f.frame.overlay()->findChild<MessageActionsSheet *>() : nullptr)
                    && sheet->isVisible());
        QVERIFY(sheet->action(action));
        QTest::mouseClick(sheet->action(action), Qt::LeftButton);
        // The focus is judged only once every overlay is gone, closing animation included, because
        // a closing sheet can still move it.
        QTRY_VERIFY(f.frame.window()->findChildren<ModalOverlay *>().isEmpty());
        f.frame.settle();
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget(), composer->field());
        // The keys go to whichever widget has the focus, as a real keyboard's would, and are not
        // addressed to the composer.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" ok"));
        // Only the end is compared: after "Reply" the field started empty, after "Edit message" it
        // already held "Mine".
        QVERIFY(composer->text().endsWith(QStringLiteral(" ok")));
        motion::setAnimationsEnabled(false);
    }

    // The read mark: written when the conversation shows; moved by a message that arrives
    // while the reader is at the bottom of an active window, so the conversation does not turn
    // unread beside it; not by one that arrives while they read further up or are away from
    // the window; written again when they leave.
    void theReadMarkFollowsWhatTheReaderSees()
    {
        ConversationFixture f;
        f.seed(f.general, 40);
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        MessageListView *list = screen->messageList();
        QTRY_VERIFY(list->isAtBottom());
        // s39 is the newest of the 40 seeded messages, so opening the conversation at its bottom
        // marks all of it as read.
        QCOMPARE(f.readMark(f.general), QStringLiteral("s39"));
        MainScreen *main = f.frame.main();

        // At the bottom: the new message is read where it arrives.
        f.annSends(f.annMessage(f.general, QStringLiteral("n1"), QStringLiteral("new")));
        QTRY_VERIFY(list->messageModel()->rowOf(QStringLiteral("n1")) >= 0);
        QTRY_COMPARE(f.readMark(f.general), QStringLiteral("n1"));
        QTRY_COMPARE(main->railDestination(0)->badge(), QStringLiteral("1")); // only "random" is unread

        // Scrolled up: it is not.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 500);
        f.frame.settle();
        // Makes sure that the list really left the bottom; otherwise the next message would
        // rightly count as read and the check below would mean nothing.
        QVERIFY(!list->isAtBottom());
        f.annSends(f.annMessage(f.general, QStringLiteral("n2"), QStringLiteral("newer")));
        QTRY_VERIFY(list->messageModel()->rowOf(QStringLiteral("n2")) >= 0);
        // Compared once without polling, since the point is that nothing changes. readMark() has
        // settled the frame first, so a cursor write would have arrived. The row is already in the
        // list, so loading a message alone does not mark it.
        QCOMPARE(f.readMark(f.general), QStringLiteral("n1"));
        QTRY_COMPARE(main->railDestination(0)->badge(), QStringLiteral("2"));
        // Back at the bottom, it is.
        list->scrollToNewest();
        QTRY_COMPARE(f.readMark(f.general), QStringLiteral("n2"));

        // Away from the window: a message at the bottom stays unread until the reader is back.
        QWidget other;
        other.show();
        // Another window takes over while the App's own stays visible and its list stays at the
        // bottom, so only the window's activity can account for the unmoved mark.
        QApplication::setActiveWindow(&other);
        f.frame.settle();
        QVERIFY(!screen->isActiveWindow());
        f.annSends(f.annMessage(f.general, QStringLiteral("n3"), QStringLiteral("while away")));
        QTRY_VERIFY(list->messageModel()->rowOf(QStringLiteral("n3")) >= 0);
        QCOMPARE(f.readMark(f.general), QStringLiteral("n2"));
        QApplication::setActiveWindow(f.frame.app.get());
        // Coming back is enough; the reader does not have to scroll or click.
        QTRY_COMPARE(f.readMark(f.general), QStringLiteral("n3"));

        // Leaving writes the newest loaded message.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->minimum() + 200);
        f.frame.settle();
        f.annSends(f.annMessage(f.general, QStringLiteral("n4"), QStringLiteral("last")));
        QTRY_VERIFY(list->messageModel()->rowOf(QStringLiteral("n4")) >= 0);
        // n4 is loaded, but the reader is far up the list, so the mark still names the message
        // read before it.
        QCOMPARE(f.readMark(f.general), QStringLiteral("n3"));
        QVERIFY(f.open(f.random));
        QTRY_VERIFY(!f.shown(f.general.id));
        // On leaving, the mark moves to n4 although the reader never scrolled down to it: what
        // counts then is the newest message loaded, not the last one seen.
        QTRY_COMPARE(f.readMark(f.general), QStringLiteral("n4"));
    }

    // A banner that stays until acted on hides nothing the reader works on: it rests above the
    // composer with its staged file, and the newest messages end above it; once it goes, the
    // list is whole again, still at its newest line.
    void aBannerThatStaysHidesNeitherTheNewestLinesNorTheComposer()
    {
        ConversationFixture f;
        f.seed(f.general, 40);
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        MessageListView *list = screen->messageList();
        QTRY_VERIFY(list->isAtBottom());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("plan.txt"));
        {
            // The inner scope closes the file, so all its bytes are on disk before the composer is
            // given the path. The 300 bytes agree with the size named in the DroppedFile.
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray(300, 'p'));
        }
        ConversationComposer *composer = screen->composer();
        composer->addDroppedFiles({DroppedFile{QStringLiteral("plan.txt"), path, 300}});
        QTRY_VERIFY(!composer->attachments()->isEmpty() && composer->attachments()->isVisible());
        f.frame.settle();
        // The staged file makes the composer taller and the list shorter. The list has to be back
        // at its newest line before the banner comes, or the later checks would mix the two
        // effects.
        QTRY_VERIFY(list->isAtBottom());

        SnackBarOptions options;
        options.floating = true;
        options.persistent = true;
        options.actionLabel = QStringLiteral("View");
        SnackBarHost *host = SnackBarHost::of(screen);
        host->show(new SimpleSnackBarContent(QStringLiteral("Ann Lee in #random")), options);
        f.frame.settle();
        QWidget *window = screen->window();
        // Composer and attachments sit at different depths of the widget tree, so their rectangles
        // are brought into window coordinates before they are compared with the banner.
        const auto inWindow = [window](const QWidget *widget) {
            return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
        };
        const QRect banner = host->current()->geometry();
        QVERIFY(!banner.intersects(inWindow(composer)));
        QVERIFY(!banner.intersects(inWindow(composer->attachments())));
        const QRect newest = list->messageRect(QStringLiteral("s39"));
        // An empty rectangle would make the comparison below pass or fail for no good reason, so
        // the row must have a real place first.
        QVERIFY(!newest.isEmpty());
        QVERIFY2(list->viewport()->mapTo(window, newest.bottomLeft()).y() < banner.top(),
                 qPrintable(QStringLiteral("newest ends at %1, the banner starts at %2")
                                .arg(list->viewport()->mapTo(window, newest.bottomLeft()).y())
                                .arg(banner.top())));
        QVERIFY(list->isAtBottom());

        host->hideCurrent();
        f.frame.settle();
        QVERIFY(list->isAtBottom());
        const QRect after = list->messageRect(QStringLiteral("s39"));
        // The rectangle in "banner" is the one saved while the banner was up. The newest message
        // now reaches below that top edge, so the list has taken back the room it gave up.
        QVERIFY(list->viewport()->mapTo(window, after.bottomLeft()).y() > banner.top());
    }

    // The field's focus coming and going repaints the composer's whole border, not only the
    // part around the field (the rest kept the old colour beside a banner).
    void theComposersBorderFollowsTheFocusAllAround()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        auto *frame = composer->findChild<ComposerInputFrame *>();
        QVERIFY(frame);
        // The loop's first turn takes the focus away, which is a change only if the field has it
        // to begin with.
        QTRY_VERIFY(composer->field()->hasFocus());
        // One point just inside each corner: in a frame 600 wide the x values are 1 and 598. They
        // lie on the border away from the field, where a repaint of the field's surroundings alone
        // would not reach.
        const QList<QPoint> corners{{1, 1}, {frame->width() - 2, 1}, {1, frame->height() - 2},
                                    {frame->width() - 2, frame->height() - 2}};
        for (const bool focusing : {false, true}) {
            f.frame.settle();
            // Created after the settling above, so paints left over from the previous turn are not
            // counted for this change of focus.
            PaintRecorder paints(frame);
            if (focusing)
                composer->field()->setFocus(Qt::OtherFocusReason);
            else
                composer->attachButton()->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(composer->field()->hasFocus(), focusing);
            f.frame.settle();
            QApplication::processEvents();
            for (const QPoint &corner : corners)
                QVERIFY2(paints.painted.contains(corner), focusing ? "focus in" : "focus out");
            // Ends the watch before the recorder goes out of scope; the next turn installs a new
            // one with an empty region.
            frame->removeEventFilter(&paints);
        }
    }

    void theTypingLineNamesWhoIsTyping()
    {
        ConversationFixture f;
        ConversationScreen *screen = f.open(f.general);
        QVERIFY(screen);
        QCOMPARE(screen->typingText(), QString());
        TypingRepository typing(*f.frame.ann.client.database, sharedLogger());
        // Writes the marker through Ann's own client, so it reaches Bea's screen by way of the
        // backend.
        test::drive(f.frame.clock, typing.touch(f.workspace.id, f.general.id, QStringLiteral("Ann Lee"), f.frame.ann.uid()));
        f.frame.settle();
        QTRY_COMPARE(screen->typingText(), QStringLiteral("Ann Lee is typing…"));
        auto *spinner = screen->findChild<TypingSpinner *>();
        QVERIFY(spinner && spinner->isVisible());
        QCOMPARE(spinner->size(), QSize(10, 10));
        QCOMPARE(TypingSpinner::kStrokeWidth, 1.5);
        QCOMPARE(spinner->color(), currentTheme().colorScheme.primary);
        auto *line = screen->findChild<TextLabel *>(QStringLiteral("typingLine"));
        QVERIFY(line->font().italic());

        // Bea's own typing is not shown to her; Ann's marker goes stale after 6 s.
        f.type(screen, QStringLiteral("typing back"));
        // Bea's typing neither adds her to the line nor displaces Ann's name.
        QCOMPARE(screen->typingText(), QStringLiteral("Ann Lee is typing…"));
        // 6.5 seconds is just past the 6 after which a marker counts as stale. Nothing deletes
        // Ann's marker in this test, so the line must clear by the passing of time alone.
        f.frame.settle(6500ms);
        QTRY_COMPARE(screen->typingText(), QString());
        // The spinner is hidden and kept, so the pointer found earlier can still be asked.
        QVERIFY(!spinner->isVisible());
    }
};

// Registers the class with the widget test runner. The .moc include after it is needed because a
// class with Q_OBJECT is defined in this source file and not in a header.
VELTRANA_WIDGET_TEST(ConversationScreenTest);

} // namespace veltrana

#include "conversation_screen_test.moc"
