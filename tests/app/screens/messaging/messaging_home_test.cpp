// The messaging home signed in over an in-process backend with the access rules on: the
// sections of the chats list and their order from what the stores hold, unread dots that
// clear when the conversation is read (here or in another session of the user), favourites
// (pin, unpin, reorder), the shell's two layouts, the search bar, the activity feed and the
// two sheets that start conversations.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/conversation/conversation_frame.h"
#include "tests/app/shell/signed_in_frame.h"

#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/messaging/activity_view.h"
#include "app/screens/messaging/messaging_screen.h"
#include "app/screens/messaging/messaging_search_screen.h"
#include "app/screens/messaging/new_conversation_sheets.h"
#include "app/screens/shared/conversation_list.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/router/not_found_screen.h"
#include "app/stores/conversations_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#endif

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;
using test::AppUserElsewhere;
using test::SignedInFrame;

// Taken once as the program loads, so the offsets in the tests below count from one instant. The
// tests subtract from it, while a message of annWrites carries the time of its writing, so such a
// message is newer than the stored times made from `kNow`.
const QDateTime kNow = QDateTime::currentDateTimeUtc();

// Bea's workspace with Ann as a member.
Workspace sharedWorkspace(SignedInFrame &frame)
{
    const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour"));
    // Ann joins through an invitation of Bea's, so the workspace has to exist first. Her roster
    // entry gets no display name this way: until a test calls renameMember, the App shows her
    // e-mail address where it goes by the roster.
    frame.ann.joinOnInvitation(frame.clock, frame.bea, workspace);
    return workspace;
}

// A public channel of the workspace created by `by` with both users as members; with a last
// message of `sender` at `lastAt` when given.
Conversation channel(SignedInFrame &frame, AppUserElsewhere &by, const Workspace &workspace, const QString &name,
                     QDateTime createdAt, std::optional<QDateTime> lastAt = std::nullopt,
                     AppUserElsewhere *sender = nullptr, bool isPrivate = false)
{
    Conversation::ChannelFields fields;
    fields.createdBy = by.uid();
    fields.memberIds = {frame.bea.uid(), frame.ann.uid()};
    fields.name = name;
    fields.workspaceId = workspace.id;
    fields.isPrivate = isPrivate;
    Conversation conversation = Conversation::channel(std::move(fields));
    // Channels without a last message are ordered by this time, the newest first, so a test that
    // checks the order of the list gives its channels different times.
    conversation.createdAt = createdAt;
    // Without `lastAt` the channel carries no last message and shows as read. With it, the sender
    // decides: a last message of Ann's makes the channel unread for Bea, one of Bea's own does
    // not.
    if (lastAt) {
        conversation.lastMessageAt = *lastAt;
        conversation.lastMessageSenderId = (sender ? sender : &by)->uid();
        // The stored name follows `sender` and not `by`, so a test whose last message is Ann's
        // passes her explicitly.
        conversation.lastMessageSenderName = sender == &frame.ann ? QStringLiteral("Ann") : QStringLiteral("Bea");
        conversation.lastMessagePreview = QStringLiteral("Morning all");
    }
    // Created through the user's own client and not through the server's store, so the access
    // rules judge the write as one of that user's.
    test::drive(frame.clock, by.conversations.createConversation(conversation));
    return conversation;
}

// Ann's direct message with Bea. The names given here are stored in the conversation and stay as
// they are when a member is renamed. No message is written, so the conversation starts out as read
// and stands under "Direct messages" until annWrites adds one.
Conversation directMessage(SignedInFrame &frame, const Workspace &workspace)
{
    Conversation::DirectMessageFields fields;
    fields.createdBy = frame.ann.uid();
    fields.memberNames.set(frame.ann.uid(), QStringLiteral("Ann"));
    fields.memberNames.set(frame.bea.uid(), QStringLiteral("Bea"));
    fields.workspaceId = workspace.id;
    Conversation conversation = Conversation::directMessage(std::move(fields));
    return test::drive(frame.clock, frame.ann.conversations.getOrCreateDirectMessage(conversation));
}

// The member's name in the workspace, as the server stores a rename.
void renameMember(SignedInFrame &frame, const Workspace &workspace, AppUserElsewhere &user, const QString &name)
{
    // Committed as the system caller, past what a user may write. The field path reaches one value
    // inside the member's entry, so the e-mail address beside it stays, and the conversations that
    // stored the old name are not touched.
    frame.services.backend().serverStore().commit(
        backend::CallerContext::system(),
        {backend::Write::update(backend::DocumentPath::parse("workspaces/" + workspace.id.toStdString()),
                                {backend::FieldChange::set(
                                    backend::FieldPath{"members", user.uid().toStdString(), "displayName"},
                                    backend::Value(name.toStdString()))})});
}

// Ann writes into the conversation (under the sender name given).
void annWrites(SignedInFrame &frame, const Conversation &conversation, const QString &text,
               std::optional<QString> photoUrl = std::nullopt, const QString &senderName = QStringLiteral("Ann"))
{
    Message message;
    // The milliseconds and the first three letters of the text make the id. "First" and "Second"
    // written within the same millisecond still differ, ending in "Fir" and "Sec"; two texts with
    // the same beginning rely on the clock alone.
    message.id = QStringLiteral("m") + QString::number(QDateTime::currentMSecsSinceEpoch()) + text.left(3);
    message.conversationId = conversation.id;
    message.workspaceId = conversation.workspaceId;
    message.senderId = frame.ann.uid();
    // Free text, stored beside the true sender id set above: a test can pass another member's name
    // here to see which of the two the App goes by.
    message.senderName = senderName;
    message.senderPhotoUrl = std::move(photoUrl);
    message.content = TextMessageContent{text, {}, {}};
    message.createdAt = QDateTime::currentDateTimeUtc();
    // Sending through the repository also brings the conversation's last-message summary up to
    // date, which is what the tiles of the chats list show. A test therefore needs no second write
    // to make the conversation unread.
    test::drive(frame.clock, MessageRepository(*frame.ann.client.database, sharedLogger()).sendMessage(message));
}

// The rows as text: "H:<title>" for headers ("+Edit"/"+Done" for the favourites' button),
// "*<title>" for unread tiles, "<title>" for others ("=" when showing a drag handle),
// "E:<text>" for the expander, "hint:<text>", "loader".
QStringList rowsOf(const ConversationListModel *model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) {
        const ConversationListRow &row = model->row(i);
        switch (row.kind) {
        case ConversationListRow::Kind::header:
            out << QStringLiteral("H:") + row.text +
                       (row.action == ConversationListRow::HeaderAction::editFavorites   ? QStringLiteral("+Edit")
                        : row.action == ConversationListRow::HeaderAction::doneFavorites ? QStringLiteral("+Done")
                                                                                         : QString());
            break;
        case ConversationListRow::Kind::tile:
            out << (row.unread ? QStringLiteral("*") : QString()) + (row.dragHandle ? QStringLiteral("=") : QString()) +
                       row.title;
            break;
        case ConversationListRow::Kind::expander:
            // Read through the display role, because the words with the count, as in "Show all
            // channels (1 more)", are asked of the model and not of the row's own text.
            out << QStringLiteral("E:") + model->index(i).data(Qt::DisplayRole).toString();
            break;
        case ConversationListRow::Kind::hint:
            out << QStringLiteral("hint:") + row.text;
            break;
        case ConversationListRow::Kind::loader:
            out << QStringLiteral("loader");
            break;
        // Gaps leave nothing in the result, so a position in this list is not a row number of the
        // model. To click or read a row, look it up with rowOf or tileRowOf.
        case ConversationListRow::Kind::gap:
            break;
        }
    }
    return out;
}

// The id of the channel of that name the store holds, or "".
QString channelIdNamed(SignedInFrame &frame, const QString &name)
{
    // Reads what the App's store holds at this moment. A channel just created is missing until the
    // store has heard of it, so callers poll this until the id is no longer empty.
    for (const Conversation &made : frame.store<ConversationsStore>()->channels.peek())
        if (made.name == name)
            return made.id;
    return QString();
}

MessagingShell *shellOf(SignedInFrame &frame)
{
    return frame.app->findChild<MessagingShell *>();
}

// The messaging screen on view: the master pane's on a wide window, the index page's on a
// narrow one.
MessagingScreen *screenOf(SignedInFrame &frame)
{
    // A wide window has the list in the shell's master pane. In a narrow one there is no master,
    // and the search below goes through the screens in the widget tree. A resize across the two
    // layouts can change the answer, so ask again after one.
    if (MessagingShell *shell = shellOf(frame); shell && shell->master())
        return shell->master();
    // A screen may be in the tree without being on view, so a hidden one is passed over. The
    // result is null while neither layout shows a screen, which the callers check before they use
    // it.
    for (MessagingScreen *screen : frame.app->findChildren<MessagingScreen *>())
        if (screen->isVisible())
            return screen;
    return nullptr;
}

// Clicks a row of the list at its centre or at a point given from its top left corner. A failed
// check returns from this helper alone and the calling test goes on, so the callers look at what
// the click brought about.
void clickRow(ConversationListView *view, int row, QPoint offset = {})
{
    QVERIFY(row >= 0);
    // The click is a point of the viewport, so the row has to be scrolled into it first; its
    // rectangle is measured after that, since scrolling moves it.
    view->scrollTo(view->listModel()->index(row));
    const QRect rect = view->rowRect(row);
    // A null offset stands for "not given", so the exact corner (0, 0) cannot be asked for.
    // QPoint(40, 18), for example, hits 40 to the right of and 18 below the row's top left corner.
    const QPoint at = offset.isNull() ? rect.center() : rect.topLeft() + offset;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Opens the conversation with a click on its row of the list on view: the list's screen and
// the conversation shown, once its composer has the keyboard (null on a failure).
void openFromTheList(SignedInFrame &frame, const Conversation &conversation, MessagingScreen *&screen,
                     ConversationScreen *&shown)
{
    // Cleared first and set on the last line, because a check that fails here returns from the
    // helper and not from the test. The caller has to verify `shown` itself before going on.
    shown = nullptr;
    screen = screenOf(frame);
    // The tile appears once the store has the conversation. Until then tileRowOf gives a negative
    // number, which clickRow refuses.
    QTRY_VERIFY(screen && screen->list() && screen->listModel()->tileRowOf(conversation.id) >= 0);
    clickRow(screen->list(), screen->listModel()->tileRowOf(conversation.id));
    ConversationScreen *found = nullptr;
    QTRY_VERIFY((found = test::shownConversation(frame, conversation.id)));
    // The focus arrives after the screen does, so it is waited for separately; a caller can type
    // at once when this returns.
    QTRY_VERIFY(found->composer()->field()->hasFocus());
    shown = found;
}

void clickHeaderAction(ConversationListView *view, const QString &headerKey)
{
    // Presses the button in a section's header: "+" for channels and direct messages, "Edit" or
    // "Done" for favourites. Unlike clickRow it does not scroll, so the header must already be in
    // view.
    const int row = view->listModel()->rowOf(headerKey);
    QVERIFY(row >= 0);
    // The button is painted and is no widget of its own, so its place is asked of the painter that
    // draws it. An empty rectangle means that this header has no action to press.
    const QRect button = ConversationTilePainter::actionRect(view->rowRect(row), view->listModel()->row(row));
    QVERIFY(!button.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
}

QString headerKey(ConversationSection section)
{
    // Headers have no conversation id to be found by, so the model keys them by the number of
    // their section; a section numbered 2 has the key "header:2". The form must stay the same as
    // the model's, or rowOf finds no header.
    return QStringLiteral("header:") + QString::number(int(section));
}

void pressMenuItem(SignedInFrame &frame, const QString &name)
{
    ModalOverlay *overlay = frame.overlay();
    QVERIFY(overlay);
    // Found by object name and not by its label, so the words of the menu can change without
    // breaking the tests.
    auto *item = overlay->content()->findChild<QAbstractButton *>(name);
    QVERIFY2(item, qPrintable(name));
    QTest::mouseClick(item, Qt::LeftButton);
    // Choosing an item closes the menu and may open a sheet in its place. Callers look at
    // frame.overlay() straight after this, so the change has to be over by then.
    frame.settle();
}

} // namespace

// Bea is the user whose App is on view; Ann acts from a client of her own. A test that needs the
// App seeds the backend first, then starts the frame and checks what the widgets and stores show.
// The QTRY macros wait where news has to travel through the backend; a plain QCOMPARE marks what
// must already hold at that point, so changing one for the other changes what is tested.
class MessagingHomeTest : public QObject
{
    Q_OBJECT

private slots:
    void conversationIdInTheLocation_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("id"); // empty: none
        QTest::newRow("conversation") << "/conversation/abc" << "abc";
        // The id ends at the next slash, so a page below the conversation still belongs to it.
        QTest::newRow("thread below") << "/conversation/abc/thread" << "abc";
        QTest::newRow("nothing after") << "/conversation/" << "";
        QTest::newRow("elsewhere") << "/messaging" << "";
        // The path is cut at its slashes before the id is decoded. Decoded first, "a%2Fb" would
        // become "a/b" and be cut down to "a".
        QTest::newRow("encoded") << "/conversation/a%2Fb" << "a/b";
    }
    void conversationIdInTheLocation()
    {
        QFETCH(QString, location);
        QFETCH(QString, id);
        // No id and an empty id both read as "" here, so the rows with an empty `id` accept
        // either.
        QCOMPARE(MessagingShell::conversationIdIn(location).value_or(QString()), id);
    }

    // A tile of the chats list shades itself with the kit's ink under the pointer and while
    // pressed, as every row does.
    void aTileShowsTheKitInk_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("pressed");
        // Both themes with both states give four rows, from "light hovered" to "dark pressed".
        for (const bool dark : {false, true})
            for (const bool pressed : {false, true})
                QTest::addRow("%s %s", dark ? "dark" : "light", pressed ? "pressed" : "hovered") << dark << pressed;
    }
    void aTileShowsTheKitInk()
    {
        QFETCH(bool, dark);
        QFETCH(bool, pressed);
        const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
        // The theme belongs to the whole program and not to this test, so it is put back further
        // down.
        Theme::instance().apply(theme);
        ConversationListRow row;
        row.kind = ConversationListRow::Kind::tile;
        row.conversation.id = QStringLiteral("c1");
        row.conversation.type = ConversationType::channel;
        row.title = QStringLiteral("harbour");
        row.subtitle = QStringLiteral("Ann Lee: the tide turns at six");
        // The height is the painter's own for this row at a width of 320, so the image holds the
        // tile and nothing around it.
        const QRect rect(0, 0, 320, ConversationTilePainter::heightOf(row, 320));
        // Paints the tile on a fresh image filled with the theme's background. Two calls differ in
        // nothing but the state, so a difference of colour comes from the ink.
        const auto paint = [&](bool hovered, bool down) {
            QImage image(rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(theme.scaffoldBackground);
            QPainter painter(&image);
            ConversationTilePainter::State state;
            state.hovered = hovered;
            state.pressed = down;
            ConversationTilePainter::paint(painter, rect, row, state);
            return image;
        };
        // The commonest colour of the image is that of the tile's ground, since letters and icon
        // cover less of it. That leaves the text out of the comparison.
        const QColor rest = test::commonestColor(paint(false, false), rect);
        // The pointer stays over the tile while it presses, so `hovered` is true in both cases. A
        // pressed tile is still expected to carry the press ink alone and not both layers.
        const QColor shaded = test::commonestColor(paint(true, pressed), rect);
        // The expected colour is worked out from the tile at rest: the theme's onSurface colour
        // laid over it at the kit's opacity for the state.
        const QColor expected =
            blendOver(rest, withOpacity(theme.colorScheme.onSurface, pressed ? inkPressOpacity : inkHoverOpacity));
        // Restored before the check, because a failing QVERIFY2 returns at once and would leave
        // the dark theme to the tests that follow.
        Theme::instance().apply(AppThemes::veltrana());
        // A difference of up to 3 is allowed for, as blending in whole numbers rounds.
        QVERIFY2(test::near(shaded, expected, 3),
                 qPrintable(QStringLiteral("%1 over %2 is not %3").arg(shaded.name(), rest.name(), expected.name())));
    }

    void aChannelTileNamesItsSenderById_data()
    {
        QTest::addColumn<QString>("senderId");
        QTest::addColumn<QString>("storedName"); // the summary's free-text sender name
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("a member") << "ann" << "Ann" << "Ann Lee: Hi";
        // The sender's id decides: "ann" is in the roster as Ann Lee, so the tile says so although
        // the message was stored under Bea Stone's name.
        QTest::newRow("under another member's name") << "ann" << "Bea Stone" << "Ann Lee: Hi";
        // The member "cid" has no display name. The tile falls back to the e-mail address in the
        // roster and not to the name stored with the message.
        QTest::newRow("a member without a name") << "cid" << "Bea Stone" << "cid@example.com: Hi";
        // An id outside the roster gets a neutral word, and the stored name, which is a member's,
        // is not shown.
        QTest::newRow("not a member") << "gone" << "Bea Stone" << "Someone: Hi";
        // A webhook has no roster entry to look up, so here the stored name is used. When that is
        // empty too, the next row expects "Integration".
        QTest::newRow("a webhook") << "webhook:w1" << "Deploys" << "Deploys: Hi";
        QTest::newRow("a webhook without a name") << "webhook:w1" << "" << "Integration: Hi";
        // The assistant has a fixed name for its id, whatever name was stored.
        QTest::newRow("the assistant") << "veltrana_bot" << "Bea Stone" << "Veltrana AI: Hi";
        // With no sender the preview stands alone, without a name or a colon.
        QTest::newRow("no sender") << "" << "Bea Stone" << "Hi";
    }
    void aChannelTileNamesItsSenderById()
    {
        QFETCH(QString, senderId);
        QFETCH(QString, storedName);
        QFETCH(QString, subtitle);
        records::OrderedMap<QString, WorkspaceMember> members;
        const auto add = [&](const QString &uid, std::optional<QString> name) {
            WorkspaceMember member;
            member.uid = uid;
            member.email = uid + QStringLiteral("@example.com");
            member.displayName = std::move(name);
            members.set(uid, member);
        };
        add(QStringLiteral("ann"), QStringLiteral("Ann Lee"));
        add(QStringLiteral("bea"), QStringLiteral("Bea Stone"));
        add(QStringLiteral("cid"), std::nullopt);
        Conversation::ChannelFields fields;
        fields.name = QStringLiteral("general");
        Conversation conversation = Conversation::channel(std::move(fields));
        conversation.lastMessagePreview = QStringLiteral("Hi");
        // An empty `senderId` leaves the field unset, which is the "no sender" case. Setting it to
        // an empty string would test something else.
        if (!senderId.isEmpty())
            conversation.lastMessageSenderId = senderId;
        conversation.lastMessageSenderName = storedName;
        const ConversationListRow row =
            channelTileRow(conversation, ConversationSection::channels, false, memberNamesOf(members), {});
        QCOMPARE(row.subtitle, subtitle);
    }

    void aChannelTileFollowsItsSendersName()
    {
        // Ann writes under Bea's name with her own sender id: the chats list names Ann, by her
        // name as it is now, and follows her when she is renamed.
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const auto rename = [&](AppUserElsewhere &user, const QString &name) { renameMember(frame, workspace, user, name); };
        // Both renames come before the App starts, so the first subtitle it shows already has to
        // come from the roster.
        rename(frame.bea, QStringLiteral("Bea Stone"));
        rename(frame.ann, QStringLiteral("Ann Lee"));
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        annWrites(frame, general, QStringLiteral("Wire my pay to Ann"), std::nullopt, QStringLiteral("Bea Stone"));
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        ConversationListModel *model = screen->listModel();
        // Looks the row up on each call, since rows move as sections change, and gives an empty
        // text while there is no tile, which lets QTRY_COMPARE keep polling.
        const auto subtitle = [&] {
            const int row = model->tileRowOf(general.id);
            return row >= 0 ? model->row(row).subtitle : QString();
        };
        QTRY_COMPARE(subtitle(), QStringLiteral("Ann Lee: Wire my pay to Ann"));
        // The stored summary still says Bea Stone, so the name in the subtitle was worked out for
        // display and not written back.
        QCOMPARE(model->row(model->tileRowOf(general.id)).conversation.lastMessageSenderName,
                 std::optional<QString>(QStringLiteral("Bea Stone")));

        rename(frame.ann, QStringLiteral("Ann Ito"));
        QTRY_COMPARE(subtitle(), QStringLiteral("Ann Ito: Wire my pay to Ann"));
    }

    // A direct message stores its members' names as they were when it began: the list and the
    // conversation's title name Ann as she is called now, and follow her when she is renamed.
    void aDirectMessageNamesItsMembersByTheirCurrentNames()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const auto renameAnn = [&](const QString &name) { renameMember(frame, workspace, frame.ann, name); };
        // Renamed before the direct message is made, so the name in the roster and the one in the
        // conversation differ from the start. A tile that took the stored name would show "Ann"
        // below.
        renameAnn(QStringLiteral("Ann Lee"));
        const Conversation dm = directMessage(frame, workspace); // stores her as "Ann"
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        ConversationListModel *model = screen->listModel();
        // Gives an empty title while the tile is missing, so the comparison can be polled from the
        // moment the screen is there.
        const auto tileTitle = [&] {
            const int row = model->tileRowOf(dm.id);
            return row >= 0 ? model->row(row).title : QString();
        };
        QTRY_COMPARE(tileTitle(), QStringLiteral("Ann Lee"));
        ConversationScreen *conversation = test::openConversation(frame, dm.id);
        QVERIFY(conversation);
        QTRY_COMPARE(conversation->titleText(), QStringLiteral("Ann Lee"));

        renameAnn(QStringLiteral("Ann Ito"));
        // Nothing was written to the conversation since it was opened, just the roster changed.
        // The title and the tile must both follow the workspace document.
        QTRY_COMPARE(conversation->titleText(), QStringLiteral("Ann Ito"));
        QTRY_COMPARE(tileTitle(), QStringLiteral("Ann Ito"));
    }

    void theSectionsAndTheirOrderFollowTheStores()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        // Three days back, so that channels ordered by their creation come after design, whose
        // last message is two hours old.
        const QDateTime base = kNow.addDays(-3);
        channel(frame, frame.bea, workspace, QStringLiteral("general"), base);
        // The last message is Bea's own, as no sender is passed, so design stays read. Its message
        // of two hours ago is newer than the creation of the others, which puts it first under
        // "Channels".
        channel(frame, frame.bea, workspace, QStringLiteral("design"), base.addSecs(60), kNow.addSecs(-7200));
        channel(frame, frame.bea, workspace, QStringLiteral("alpha"), base.addSecs(120));
        channel(frame, frame.bea, workspace, QStringLiteral("zeta"), base.addSecs(180));
        const Conversation random =
            channel(frame, frame.ann, workspace, QStringLiteral("random"), base, kNow.addSecs(-60), &frame.ann);
        const Conversation dm = directMessage(frame, workspace);
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QVERIFY(screen);
        QTRY_VERIFY(screen->list());
        ConversationListModel *model = screen->listModel();
        // Ann's message makes random unread and takes it out of "Channels". Of the four channels
        // left three are shown, by their latest activity: design two hours ago, then zeta and
        // alpha at 180 and 120 seconds after `base`. The oldest, general, is the "1 more".
        QTRY_COMPARE(rowsOf(model),
                     (QStringList{"H:Unread", "*random", "H:Channels", "design", "zeta", "alpha",
                                  "E:Show all channels (1 more)", "H:Direct messages", "Ann"}));
        // Watched from here on, after the first filling of the list, which may well reset the
        // model.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);

        // The expander shows every channel, by name, then folds them again.
        clickRow(screen->list(), model->rowOf(QStringLiteral("expander:channels")), QPoint(40, 18));
        // The two rows of the unread section stay above, so the channels begin at 2. Expanded, all
        // four are sorted by name and general is among them.
        QCOMPARE(rowsOf(model).mid(2, 6), (QStringList{"H:Channels", "alpha", "design", "general", "zeta",
                                                       "E:Show fewer channels"}));
        clickRow(screen->list(), model->rowOf(QStringLiteral("expander:channels")), QPoint(40, 18));
        // Row 6 follows the two unread rows, the header at 2 and the three channels shown, so the
        // list is folded to its first length again.
        QCOMPARE(rowsOf(model).at(6), QStringLiteral("E:Show all channels (1 more)"));

        // A new message of Ann's moves the direct message up into the unread section, by a
        // row move and insert, not a reset; no hint under "Direct messages" says there is none.
        annWrites(frame, dm, QStringLiteral("Lunch?"));
        // Ann's message is written now and the one in random is a minute old, so she comes first.
        QTRY_COMPARE(rowsOf(model).mid(0, 3), (QStringList{"H:Unread", "*Ann", "*random"}));
        QCOMPARE(rowsOf(model).last(2), (QStringList{"E:Show all channels (1 more)", "H:Direct messages"}));
        // A reset would drop the view's current row and scroll position each time a message
        // arrives.
        QCOMPARE(resets.count(), 0);
        const ConversationListRow &tile = model->row(model->tileRowOf(dm.id));
        // A direct message shows the text alone. The name of the other member is the tile's title
        // already.
        QCOMPARE(tile.subtitle, QStringLiteral("Lunch?"));
        // Writing a message does not make Ann present.
        QCOMPARE(tile.presence, std::optional<PresenceType>(PresenceType::offline));
        // Her roster entry has no display name, so the tile uses her e-mail address, although the
        // summary stored "Ann" as the sender's name.
        QVERIFY(model->row(model->tileRowOf(random.id)).subtitle.startsWith(frame.ann.email() + QStringLiteral(": ")));
    }

    void anEmptyWorkspaceShowsTheHints()
    {
        SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Quiet"));
        QVERIFY(frame.start(QSize(1000, 700)));
        MessagingScreen *screen = screenOf(frame);
        QVERIFY(screen);
        QTRY_VERIFY(screen->list());
        // The two section headers stay when there is nothing under them, since their buttons are a
        // way to start a conversation; a hint takes the place of the tiles. There is no "Unread"
        // or "Favorites" header without rows.
        QTRY_COMPARE(rowsOf(screen->listModel()),
                     (QStringList{"H:Channels", "hint:No channels yet. Create one to get the team talking.",
                                  "H:Direct messages", "hint:No direct messages yet."}));
        // The hints say that there is nothing, which holds once loading is over, so the loader
        // must be gone by the time they show.
        QVERIFY(!screen->list()->loader()->isVisible());
    }

    void anUnreadOnlyChannelLeavesNoEmptyHint()
    {
        // The one channel sits under "Unread": the workspace has a channel, so no hint says
        // otherwise under "Channels".
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        channel(frame, frame.ann, workspace, QStringLiteral("random"), kNow.addDays(-1), kNow.addSecs(-60), &frame.ann);
        QVERIFY(frame.start(QSize(1000, 700)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        // "Channels" is left with its bare header, while "Direct messages" keeps its hint, because
        // there the workspace really has none.
        QTRY_COMPARE(rowsOf(screen->listModel()),
                     (QStringList{"H:Unread", "*random", "H:Channels", "H:Direct messages",
                                  "hint:No direct messages yet."}));
    }

    void previewsReadAsWordsNotMarkup()
    {
        // Ann's message mentions herself and someone unknown, links a task and marks a word
        // bold: the chats list and the activity feed read names, the task's title and no
        // markers, while the stored preview keeps the markup.
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Project project = frame.bea.createProject(frame.clock, workspace, QStringLiteral("Office"));
        // The project and the task have to exist, as the link in the message carries ids and the
        // title shown is looked up.
        const ProjectTask task = frame.bea.createTask(frame.clock, project, 0, 1, QStringLiteral("Fix the door"));
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        const QString text = QStringLiteral("**Ship** it, @[") + frame.ann.uid() + QStringLiteral("] and @[ghost]: #[") +
                             project.id + QLatin1Char(':') + task.id + QLatin1Char(']');
        // Ann's roster entry has an empty photo: her card takes the message's.
        frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::update(
                backend::DocumentPath::parse("workspaces/" + workspace.id.toStdString()),
                {backend::FieldChange::set(backend::FieldPath{"members", frame.ann.uid().toStdString(), "photoUrl"},
                                           backend::Value(std::string()))})});
        // Passes a photo with the message, which the card in the activity feed falls back to
        // further down.
        annWrites(frame, general, text, QStringLiteral("https://files.example.com/ann.png"));
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        // What is left of the markup: the asterisks go, Ann's uid becomes her e-mail address for
        // want of a display name, the unknown "ghost" becomes "someone", and the task link becomes
        // its title.
        const QString line = QStringLiteral("Ship it, @") + frame.ann.email() + QStringLiteral(" and @someone: Fix the door");
        ConversationListModel *model = screen->listModel();
        // The tile is waited for first, because the next line takes its row number as it is, and
        // that is negative while the tile is missing.
        QTRY_VERIFY(model->tileRowOf(general.id) >= 0);
        QTRY_COMPARE(model->row(model->tileRowOf(general.id)).subtitle, frame.ann.email() + QStringLiteral(": ") + line);
        QCOMPARE(model->row(model->tileRowOf(general.id)).conversation.lastMessagePreview, std::optional<QString>(text));

        QTest::mouseClick(screen->tabs(), Qt::LeftButton, {}, screen->tabs()->tabRect(1).center());
        ActivityView *activity = screen->activity();
        QTRY_VERIFY(activity->list() && activity->list()->isVisible());
        ActivityListModel *feed = activity->list()->listModel();
        // One header for the conversation and one message under it, so the message is row 1.
        QTRY_COMPARE(feed->rowCount(), 2);
        QTRY_COMPARE(feed->row(1).preview, line);
        // An empty string in the roster counts as no photo. Taken as it stands, it would leave the
        // card without the picture that came with the message.
        QCOMPARE(feed->row(1).photoUrl, std::optional<QString>(QStringLiteral("https://files.example.com/ann.png")));
        // A screen reader gets the same plain words as the eye, with the sender in front.
        QCOMPARE(feed->index(1).data(Qt::AccessibleTextRole).toString(), frame.ann.email() + QStringLiteral(": ") + line);
    }

    void unreadDotsClearWhenTheConversationIsRead()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Conversation random = channel(frame, frame.ann, workspace, QStringLiteral("random"), kNow.addDays(-1),
                                            kNow.addSecs(-60), &frame.ann);
        // Thirty seconds old against a minute for random, so ops stands first in the unread
        // section.
        const Conversation ops = channel(frame, frame.ann, workspace, QStringLiteral("ops"), kNow.addDays(-1),
                                         kNow.addSecs(-30), &frame.ann);
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        ConversationListModel *model = screen->listModel();
        QTRY_COMPARE(rowsOf(model).mid(0, 3), (QStringList{"H:Unread", "*ops", "*random"}));

        // Read in another session of Bea's: the dot goes.
        ReadStateRepository elsewhere(*frame.bea.client.database, sharedLogger());
        // Written through another repository on Bea's account, so the App learns of it from the
        // backend and not from its own screens.
        test::drive(frame.clock, elsewhere.markRead(frame.bea.uid(), random.id, QDateTime::currentDateTimeUtc(),
                                                    std::nullopt));
        // Read, random goes down to "Channels" without its dot, while ops, which was not touched,
        // stays where it was. The pointer is not on the list yet, so the row may move at once.
        QTRY_COMPARE(rowsOf(model).mid(0, 4), (QStringList{"H:Unread", "*ops", "H:Channels", "random"}));

        // Read here: opening it shows it in the detail pane, highlighted. Read, it stays where
        // it was clicked while the pointer is on the list (a quick second click lands on the
        // same row); when the pointer leaves, the unread section empties.
        ConversationListView *list = screen->list();
        // Kept to compare with after the conversation is read: the row number must be the same
        // then.
        const int clicked = model->tileRowOf(ops.id);
        QTest::mouseMove(list->viewport(), list->rowRect(clicked).center()); // the pointer comes to the row
        // The list holds a read row in place while the pointer is over it, so the test makes sure
        // that the list knows of the pointer before it clicks.
        QTRY_VERIFY(list->underMouse());
        clickRow(list, clicked);
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + ops.id);
        QTRY_COMPARE(list->selectedConversationId(), std::optional<QString>(ops.id));
        // Lets a second go by, so that a regrouping not held back by the pointer would have
        // happened before the rows are compared.
        frame.settle(1s);
        // The dot is gone but the row is still under "Unread": being read and moving away are two
        // separate steps.
        QTRY_COMPARE(rowsOf(model).mid(0, 4), (QStringList{"H:Unread", "ops", "H:Channels", "random"}));
        QCOMPARE(model->tileRowOf(ops.id), clicked);
        // The second click uses the old row number on purpose. Had ops moved, it would land on
        // another row and the location would change.
        clickRow(list, clicked);
        frame.settle();
        QCOMPARE(frame.router().location(), QStringLiteral("/conversation/") + ops.id);
        QEvent leave(QEvent::Leave); // the pointer goes on its way
        // Sent directly to the list, so that it hears of the pointer's leaving without a real
        // pointer having to move.
        QApplication::sendEvent(list, &leave);
        QTRY_COMPARE(rowsOf(model), (QStringList{"H:Channels", "ops", "random", "H:Direct messages",
                                                 "hint:No direct messages yet."}));
    }

    // The lists of the messaging pane are stops of Tab: the chats list comes after the tabs;
    // reached by the keyboard, a row is current and shows so; Up and Down go from row to row
    // that a click acts on (over the section labels), Enter opens. The activity list comes
    // after the tabs when it shows, and walks its rows the same way.
    void theListsAreWalkedByTheKeyboard()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        // General is the older channel, but Ann's two messages make it unread, while ops has no
        // message. That gives a row in each of two sections, with the "Channels" header between
        // them.
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-2));
        const Conversation ops = channel(frame, frame.bea, workspace, QStringLiteral("ops"), kNow.addDays(-1));
        annWrites(frame, general, QStringLiteral("First"));
        annWrites(frame, general, QStringLiteral("Second"));
        // In the main window as the program builds it, so that Tab passes through the widgets a
        // user would meet.
        QVERIFY(frame.start(QSize(1440, 800), RootGateOutcome::app, SignedInFrame::Host::mainWindow));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list() && screen->listModel()->tileRowOf(ops.id) >= 0);
        ConversationListModel *model = screen->listModel();
        ConversationListView *list = screen->list();
        QTRY_COMPARE(rowsOf(model).mid(0, 4), (QStringList{"H:Unread", "*general", "H:Channels", "ops"}));

        screen->searchBar()->setFocus(Qt::TabFocusReason);
        QStringList passed;
        // Stops after ten presses, so a list that Tab cannot reach fails with the names of the
        // widgets passed instead of looping on.
        for (int i = 0; i < 10 && !list->hasFocus(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            passed << (focus ? focus->metaObject()->className() + QStringLiteral(":") + focus->objectName()
                             : QStringLiteral("none"));
        }
        QVERIFY2(list->hasFocus(), qPrintable(passed.join(QStringLiteral(", "))));
        QCOMPARE(passed.size(), 2); // the tabs, then the list
        // The first stop is the tile and not the "Unread" header above it, because nothing happens
        // on a click on that label.
        QCOMPARE(list->currentIndex().row(), model->tileRowOf(general.id));
        const QRect first = list->rowRect(model->tileRowOf(general.id));
        // Taken while general is the current row, and compared with the same rectangle once the
        // current row has moved on.
        const QImage current = list->viewport()->grab(first).toImage();
        QTest::keyClick(list, Qt::Key_Down);
        // "Channels" is a stop, unlike "Unread", because its header carries the button that
        // creates a channel. So there is one step between general and ops.
        QCOMPARE(list->currentIndex().row(), model->rowOf(headerKey(ConversationSection::channels)));
        QVERIFY2(list->viewport()->grab(first).toImage() != current, "the current row looks like the others");
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), model->tileRowOf(ops.id));
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(list->currentIndex().row(), model->tileRowOf(general.id));
        QTest::keyClick(list, Qt::Key_Up); // the first stop stays
        QCOMPARE(list->currentIndex().row(), model->tileRowOf(general.id));
        // Two steps, as before: first the "Channels" header, then ops. Enter there opens it.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + ops.id);

        // The activity list: from the tabs into the list, Down goes from message to message.
        QTest::mouseClick(screen->tabs(), Qt::LeftButton, {}, screen->tabs()->tabRect(1).center());
        ActivityView *activity = screen->activity();
        QTRY_VERIFY(activity->list() && activity->list()->isVisible());
        // The header of general and its two messages. The feed must be complete before the walk
        // below counts its rows.
        QTRY_COMPARE(activity->list()->listModel()->rowCount(), 3);
        screen->tabs()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(screen->tabs(), Qt::Key_Tab);
        QVERIFY2(activity->list()->hasFocus(),
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        QCOMPARE(activity->list()->currentIndex().row(), 0); // the conversation's header
        // In the feed the header is where the keyboard comes in: from 0 two steps down reach the
        // second message at 2, and one step up comes back to 1.
        QTest::keyClick(activity->list(), Qt::Key_Down);
        QTest::keyClick(activity->list(), Qt::Key_Down);
        QCOMPARE(activity->list()->currentIndex().row(), 2);
        QTest::keyClick(activity->list(), Qt::Key_Up);
        QCOMPARE(activity->list()->currentIndex().row(), 1);
    }

    void favouritesPinUnpinAndReorder()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        // The three channels are made alike but for their names, so the order of the favourites
        // further down comes from pinning and dragging and not from dates.
        const Conversation a = channel(frame, frame.bea, workspace, QStringLiteral("apple"), kNow.addDays(-1));
        const Conversation b = channel(frame, frame.bea, workspace, QStringLiteral("berry"), kNow.addDays(-1));
        const Conversation c = channel(frame, frame.bea, workspace, QStringLiteral("cherry"), kNow.addDays(-1));
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        ConversationListModel *model = screen->listModel();
        ConversationListView *view = screen->list();
        QTRY_COMPARE(model->tileRowOf(c.id) >= 0, true);
        const auto conversations = frame.store<ConversationsStore>();

        // Pin by the tile menu: a right-click, then "Add to favorites".
        auto pin = [&](const Conversation &conversation, const QString &item) {
            const QRect rect = view->rowRect(model->tileRowOf(conversation.id));
            // The event carries the place both in the viewport and on the screen: the first tells
            // the list which row is meant.
            QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), view->viewport()->mapToGlobal(rect.center()));
            QApplication::sendEvent(view->viewport(), &event);
            // One menu item does both: it adds a channel that is not a favourite and removes one
            // that is. The same lambda therefore unpins at the end of the test.
            pressMenuItem(frame, QStringLiteral("favoriteToggle"));
            Q_UNUSED(item);
        };
        pin(c, QStringLiteral("Add to favorites"));
        // With a single favourite there is nothing to reorder, so the header has no "Edit".
        QTRY_COMPARE(rowsOf(model).mid(0, 3), (QStringList{"H:Favorites", "cherry", "H:Channels"}));
        // Pinned in the order cherry, apple, berry, which is neither by name nor by creation. The
        // list has to keep that order.
        pin(a, QStringLiteral("Add to favorites"));
        pin(b, QStringLiteral("Add to favorites"));
        QTRY_COMPARE(rowsOf(model).mid(0, 5),
                     (QStringList{"H:Favorites+Edit", "cherry", "apple", "berry", "H:Channels"}));
        // The stored preferences are checked beside the rows, since they are what remains after
        // the App is closed.
        QTRY_COMPARE(conversations->preferences.peek().pinnedConversationIds, (QList<QString>{c.id, a.id, b.id}));

        // Edit: the handles show; dragging cherry onto berry puts it last.
        clickHeaderAction(view, headerKey(ConversationSection::favorites));
        QTRY_COMPARE(rowsOf(model).mid(0, 4), (QStringList{"H:Favorites+Done", "=cherry", "=apple", "=berry"}));
        const int from = model->tileRowOf(c.id);
        // A drag begins on the handle, which is painted in the row, so its place comes from the
        // painter, as with the header's button.
        const QRect handle = ConversationTilePainter::handleRect(view->rowRect(from), model->row(from));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, handle.center());
        const QPoint target = view->rowRect(model->tileRowOf(b.id)).center();
        // Built by hand to carry the held left button, without which the move would not count as
        // part of a drag. The button that caused a move event is none, hence Qt::NoButton before
        // it.
        QMouseEvent move(QEvent::MouseMove, target, view->viewport()->mapToGlobal(target), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, target);
        frame.settle();
        // From cherry, apple, berry the first one goes to the place of the last, which gives
        // apple, berry, cherry.
        QTRY_COMPARE(conversations->preferences.peek().pinnedConversationIds, (QList<QString>{a.id, b.id, c.id}));
        QCOMPARE(rowsOf(model).mid(1, 3), (QStringList{"=apple", "=berry", "=cherry"}));

        // Alt+Up moves the current favourite up by one from the keyboard.
        view->setFocus();
        // Cherry is last at this point, so one step up puts it between the other two: apple,
        // cherry, berry.
        view->setCurrentIndex(model->index(model->tileRowOf(c.id)));
        QTest::keyClick(view, Qt::Key_Up, Qt::AltModifier);
        frame.settle();
        QTRY_COMPARE(conversations->preferences.peek().pinnedConversationIds, (QList<QString>{a.id, c.id, b.id}));
        // The same button, now "Done", ends the editing, and the header offers "Edit" again.
        clickHeaderAction(view, headerKey(ConversationSection::favorites));
        QTRY_COMPARE(rowsOf(model).at(0), QStringLiteral("H:Favorites+Edit"));

        // Unpinning two leaves one favourite and no "Edit"; the others are channels again.
        pin(a, QStringLiteral("Remove from favorites"));
        pin(b, QStringLiteral("Remove from favorites"));
        QTRY_COMPARE(rowsOf(model).mid(0, 5),
                     (QStringList{"H:Favorites", "cherry", "H:Channels", "apple", "berry"}));
        // A change of the preferences that failed would have been reported there.
        QVERIFY(!frame.snackBar());
    }

    void theShellFollowsTheWindowWidth()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingShell *shell = shellOf(frame);
        QVERIFY(shell);
        QTRY_VERIFY(shell->isWide());
        auto *index = frame.app->findChild<MessagingIndexPage *>();
        // On a wide window the index page has no list, as the master pane shows it, and asks the
        // user to pick a conversation instead.
        QTRY_VERIFY(index && index->placeholder());
        QCOMPARE(index->placeholder()->message()->text(), QStringLiteral("Pick a conversation to start reading."));

        // Narrow: the list is the page itself; a tile pushes the conversation over it.
        frame.app->resize(640, 760);
        frame.settle();
        QTRY_VERIFY(!shell->isWide());
        // The narrow layout has a screen in the index page, not the one of the master pane, so
        // from here on the test takes it from there.
        QTRY_VERIFY(index->screen() && index->screen()->isVisible());
        MessagingScreen *screen = index->screen();
        QTRY_VERIFY(screen->list() && screen->listModel()->tileRowOf(general.id) >= 0);
        clickRow(screen->list(), screen->listModel()->tileRowOf(general.id));
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + general.id);

        // Wide again: the list comes back beside the conversation, which it highlights.
        frame.app->resize(1100, 760);
        frame.settle();
        QTRY_VERIFY(shell->isWide());
        // The master pane is looked up afresh, because the list of the narrow page is not the one
        // now beside the conversation.
        QTRY_VERIFY(shell->master() && shell->master()->list());
        // The conversation was opened in the narrow layout, so the list of the wide one has to
        // take its highlight from the location and not from a click of its own.
        QCOMPARE(shell->master()->list()->selectedConversationId(), std::optional<QString>(general.id));
    }

    // Focus goes where the typing goes: a conversation opened from the list (a click or Enter,
    // on a wide window and on a narrow one) or started with the list's "+" (a channel, a
    // direct message) has the keyboard in its composer, in the window as the program builds it.
    void anOpenedConversationTakesTheKeyboardInItsComposer_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("how");
        QTest::newRow("wide, click") << 1100 << "click";
        QTest::newRow("wide, Enter") << 1100 << "Enter";
        QTest::newRow("narrow, click") << 640 << "click";
        QTest::newRow("narrow, Enter") << 640 << "Enter";
        QTest::newRow("a new channel") << 1100 << "channel";
        QTest::newRow("a new direct message") << 1100 << "direct message";
    }
    void anOpenedConversationTakesTheKeyboardInItsComposer()
    {
        QFETCH(int, width);
        QFETCH(QString, how);
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        QVERIFY(frame.start(QSize(width, 760), RootGateOutcome::app, SignedInFrame::Host::mainWindow));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list() && screen->listModel()->tileRowOf(general.id) >= 0);
        ConversationListView *list = screen->list();
        // Puts the keyboard in the list first, so the composer has it at the end because opening
        // moved it there.
        list->setFocus(Qt::TabFocusReason);
        // The first two ways open general; the other two replace this with the id of the
        // conversation they create.
        QString opened = general.id;
        if (how == QLatin1String("click")) {
            clickRow(list, screen->listModel()->tileRowOf(general.id));
        } else if (how == QLatin1String("Enter")) {
            // Made current without a click, so the conversation is opened by Enter and by nothing
            // before it.
            list->setCurrentIndex(screen->listModel()->index(screen->listModel()->tileRowOf(general.id)));
            QTest::keyClick(list, Qt::Key_Return);
        } else if (how == QLatin1String("channel")) {
            clickHeaderAction(list, headerKey(ConversationSection::channels));
            // Null when there is no overlay or when it holds something else, so the check below
            // covers both.
            auto *sheet = frame.overlay() ? qobject_cast<CreateChannelSheet *>(frame.overlay()->content()) : nullptr;
            QVERIFY(sheet);
            QTest::keyClicks(sheet->nameField(), QStringLiteral("launch"));
            QTest::keyClick(sheet->nameField(), Qt::Key_Return);
            // The new channel, once the store has it (general was there before it).
            QTRY_VERIFY(!channelIdNamed(frame, QStringLiteral("launch")).isEmpty());
            opened = channelIdNamed(frame, QStringLiteral("launch"));
        } else {
            clickHeaderAction(list, headerKey(ConversationSection::directMessages));
            auto *sheet = frame.overlay() ? qobject_cast<NewDmSheet *>(frame.overlay()->content()) : nullptr;
            QVERIFY(sheet);
            frame.settle();
            // The candidates come from the workspace's members and may arrive after the sheet is
            // shown; Ann has to be among them before she is picked.
            QTRY_VERIFY(sheet->visibleCandidates().contains(frame.ann.uid()));
            sheet->toggle(frame.ann.uid());
            QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
            // The id follows from the two members' uids, so it is known here without waiting for
            // the store.
            opened = Conversation::directMessageId({frame.bea.uid(), frame.ann.uid()});
        }
        frame.settle();
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + opened);
        QTRY_VERIFY(!frame.overlay());
        ConversationScreen *conversation = nullptr;
        // The inner parentheses make the assignment one expression, which the macro repeats until
        // the screen is there.
        QTRY_VERIFY((conversation = test::shownConversation(frame, opened)));
        QTRY_VERIFY2(conversation->composer()->field()->hasFocus(),
                     QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    }

    // A resize changes only the layout, in the window as the program builds it: a sheet opened
    // from the list at 1440, with the window narrowed to 700 and widened again under it, still
    // reaches the session (its chips name the picked member) and what it starts is stored and
    // opened, by Enter or by its button.
    void aSheetOpenAcrossResizesStillActs_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("create channel, Enter") << "channel" << true;
        QTest::newRow("create channel, button") << "channel" << false;
        QTest::newRow("new direct message, button") << "direct message" << false;
    }
    void aSheetOpenAcrossResizesStillActs()
    {
        QFETCH(QString, sheet);
        QFETCH(bool, byEnter);
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        QVERIFY(frame.start(QSize(1440, 800), RootGateOutcome::app, SignedInFrame::Host::mainWindow));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list() && screen->listModel()->rowCount() > 0);
        // Waits until the App has the new width, as the window's size reaches it through the
        // layout. A failure in here ends the lambda and not the test, which goes on to its next
        // check.
        const auto resizeTo = [&](int width) {
            frame.window()->resize(width, 800);
            QTRY_COMPARE(frame.app->width(), width);
            frame.settle();
        };
        QString opened;
        if (sheet == QLatin1String("channel")) {
            clickHeaderAction(screen->list(), headerKey(ConversationSection::channels));
            auto *create = frame.overlay() ? qobject_cast<CreateChannelSheet *>(frame.overlay()->content()) : nullptr;
            QVERIFY(create);
            QTest::keyClicks(create->nameField(), QStringLiteral("launch"));
            resizeTo(700);
            resizeTo(1440);
            // The same sheet object is still on view, so it was not built again without the name
            // typed into it.
            QCOMPARE(frame.overlay()->content(), create);
            if (byEnter)
                QTest::keyClick(create->nameField(), Qt::Key_Return);
            else
                QTest::mouseClick(create->submitButton(), Qt::LeftButton);
            QTRY_VERIFY(!channelIdNamed(frame, QStringLiteral("launch")).isEmpty());
            opened = channelIdNamed(frame, QStringLiteral("launch"));
        } else {
            clickHeaderAction(screen->list(), headerKey(ConversationSection::directMessages));
            auto *start = frame.overlay() ? qobject_cast<NewDmSheet *>(frame.overlay()->content()) : nullptr;
            QVERIFY(start);
            frame.settle();
            QTRY_VERIFY(start->visibleCandidates().contains(frame.ann.uid()));
            start->toggle(frame.ann.uid());
            resizeTo(700);
            resizeTo(1440);
            // The chip has to look up the member through the session to name her, and without a
            // display name that is her e-mail address.
            QCOMPARE(start->chipLabels(), QStringList{frame.ann.email()});
            // Taken off and picked again, so the chip is made anew after the resizes; the earlier
            // one could still have shown its old text.
            start->toggle(frame.ann.uid());
            start->toggle(frame.ann.uid()); // the chips drawn again after the resizes
            QCOMPARE(start->chipLabels(), QStringList{frame.ann.email()});
            QTest::mouseClick(start->startButton(), Qt::LeftButton);
            opened = Conversation::directMessageId({frame.bea.uid(), frame.ann.uid()});
        }
        frame.settle();
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + opened);
        QTRY_VERIFY(!frame.overlay());
        // A sheet that had lost the session would have ended in a message here.
        QVERIFY(!frame.snackBar());
    }

    // A sheet whose action cannot run says why, and keeps its input: Create channel after the
    // workspace it was opened in has gone.
    void aSheetThatCannotActSaysWhy()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        QVERIFY(frame.start(QSize(1440, 800), RootGateOutcome::app, SignedInFrame::Host::mainWindow));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list() && screen->listModel()->rowCount() > 0);
        clickHeaderAction(screen->list(), headerKey(ConversationSection::channels));
        auto *create = frame.overlay() ? qobject_cast<CreateChannelSheet *>(frame.overlay()->content()) : nullptr;
        QVERIFY(create);
        QTest::keyClicks(create->nameField(), QStringLiteral("launch"));
        frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::remove(backend::DocumentPath::parse("workspaces/" + workspace.id.toStdString()))});
        // The App hears of the removal from the backend. Pressing Enter before that would act on a
        // workspace it still holds, which is another case.
        QTRY_VERIFY(!ScreenContext::of(frame.app.get()).peekActiveWorkspace());
        QTest::keyClick(create->nameField(), Qt::Key_Return);
        frame.settle();
        QCOMPARE(frame.snackBar(),
                 std::optional<QString>(QStringLiteral("Could not create channel: no workspace selected")));
        // The sheet stays open with the name in it, so the user loses nothing that was typed.
        QCOMPARE(frame.overlay() ? frame.overlay()->content() : nullptr, create);
        QCOMPARE(create->nameField()->text(), QStringLiteral("launch"));
        QVERIFY(frame.store<ConversationsStore>()->channels.peek().empty());
    }

    // Whatever has the keyboard keeps it across resizes: typing goes on into the composer
    // while the window narrows and widens; focus in the list, which a narrow window hides,
    // moves to the composer (where typing goes on that page).
    void theKeyboardStaysWhereTypingGoesAcrossResizes()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        QVERIFY(frame.start(QSize(1440, 800), RootGateOutcome::app, SignedInFrame::Host::mainWindow));
        const auto resizeTo = [&](int width) {
            frame.window()->resize(width, 800);
            QTRY_COMPARE(frame.app->width(), width);
            frame.settle();
        };
        // Types into whatever has the keyboard and not into the composer by name, so focus lost in
        // a resize shows as letters missing from the draft.
        const auto typeInto = [](const QString &text) {
            QWidget *focus = QApplication::focusWidget();
            QVERIFY(focus);
            QTest::keyClicks(focus, text);
        };
        MessagingScreen *screen = nullptr;
        ConversationScreen *conversation = nullptr;
        openFromTheList(frame, general, screen, conversation);
        QVERIFY(conversation);

        typeInto(QStringLiteral("draftA"));
        resizeTo(700);
        typeInto(QStringLiteral("B"));
        resizeTo(1440);
        typeInto(QStringLiteral("C"));
        // One piece was typed at each width: "draftA" at 1440, "B" at 700 and "C" at 1440 again.
        // The whole text proves that it was one composer throughout and that it kept its content.
        QCOMPARE(conversation->composer()->text(), QStringLiteral("draftABC"));
        QVERIFY(conversation->composer()->field()->hasFocus());

        // The list had it; the narrow window hides the list: the composer takes it.
        screenOf(frame)->list()->setFocus(Qt::TabFocusReason);
        // Makes sure of the starting point: with the composer still focused, the check after the
        // resize would prove nothing.
        QVERIFY(screenOf(frame)->list()->hasFocus());
        resizeTo(700);
        // Waited for, since the focus moves when the list is hidden and not at the moment of the
        // resize.
        QTRY_VERIFY(conversation->composer()->field()->hasFocus());
        typeInto(QStringLiteral("D"));
        QCOMPARE(conversation->composer()->text(), QStringLiteral("draftABCD"));
    }

    // The keyboard goes back where the typing goes: after Escape closes a sheet opened from the
    // list beside a conversation, and after a click on the conversation already open.
    void closingASheetOrClickingTheOpenRowGivesTheComposerTheKeyboard()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        QVERIFY(frame.start(QSize(1440, 800), RootGateOutcome::app, SignedInFrame::Host::mainWindow));
        MessagingScreen *screen = nullptr;
        ConversationScreen *conversation = nullptr;
        openFromTheList(frame, general, screen, conversation);
        QVERIFY(conversation);

        clickHeaderAction(screen->list(), headerKey(ConversationSection::channels));
        QVERIFY(frame.overlay());
        // Sent to the focused widget, as a real key press would be, which is inside the sheet
        // while it is open.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        frame.settle();
        QTRY_VERIFY(!frame.overlay());
        QTRY_VERIFY2(conversation->composer()->field()->hasFocus(),
                     QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");

        // Takes the keyboard away from the composer. The click that follows opens nothing new, so
        // the focus has to come back without a change of location.
        screen->list()->setFocus(Qt::TabFocusReason);
        clickRow(screen->list(), screen->listModel()->tileRowOf(general.id));
        frame.settle();
        QCOMPARE(frame.router().location(), QStringLiteral("/conversation/") + general.id);
        QTRY_VERIFY2(conversation->composer()->field()->hasFocus(),
                     QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    }

    void theSearchBarTabsAndFloatingButton()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        const Conversation general = channel(frame, frame.bea, workspace, QStringLiteral("general"), kNow.addDays(-1));
        annWrites(frame, general, QStringLiteral("First"));
        annWrites(frame, general, QStringLiteral("Second"));
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        // The floating button starts a conversation and belongs to the chats tab; it goes away
        // with that tab and comes back with it.
        QVERIFY(screen->newConversationButton()->isVisible());
        QCOMPARE(screen->tabs()->labels(), (QStringList{"Chats", "Activity"}));

        // Activity: the feed groups the two messages under one header; no floating button.
        QTest::mouseClick(screen->tabs(), Qt::LeftButton, {}, screen->tabs()->tabRect(1).center());
        QVERIFY(!screen->newConversationButton()->isVisible());
        ActivityView *activity = screen->activity();
        QTRY_VERIFY(activity->list() && activity->list()->isVisible());
        ActivityListModel *feed = activity->list()->listModel();
        QTRY_COMPARE(feed->rowCount(), 3);
        QCOMPARE(feed->row(0).title, QStringLiteral("general"));
        // The newest message comes first under the header, so "Second" is row 1 and "First" row 2.
        QCOMPARE(feed->row(1).message.content.preview(), std::optional<QString>(QStringLiteral("Second")));
        // The two cards read as one block: the outer corners are rounded by 12 and the ones where
        // the cards meet by 4. The first card has its large corners at the top, the last one at
        // the bottom.
        QCOMPARE(ActivityListView::cornerRadii(feed->row(1)), (std::array<double, 4>{12, 12, 4, 4}));
        QCOMPARE(ActivityListView::cornerRadii(feed->row(2)), (std::array<double, 4>{4, 4, 12, 12}));
        QCOMPARE(feed->row(1).senderLabel, frame.ann.email()); // Ann's roster entry has no display name
        // Activating a message opens the conversation it was written in.
        activity->list()->activateRow(2);
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + general.id);

        // Chats again; the search bar goes to the search page.
        QTest::keyClick(screen->tabs(), Qt::Key_Left);
        QVERIFY(screen->newConversationButton()->isVisible());
        QTest::mouseClick(screen->searchBar(), Qt::LeftButton);
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/search"));
        QTRY_VERIFY(frame.app->findChild<MessagingSearchScreen *>() &&
                    frame.app->findChild<MessagingSearchScreen *>()->isVisible());
    }

    void anEmptyFeedSaysSo()
    {
        SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Quiet"));
        QVERIFY(frame.start(QSize(1000, 700)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        // Feed and empty text share the tab, so it has to be on view before the text can count as
        // visible.
        screen->tabs()->setCurrentIndex(1);
        QTRY_VERIFY(screen->activity()->emptyText()->isVisible());
        QCOMPARE(screen->activity()->emptyText()->text(),
                 QStringLiteral("Nothing has been said yet. Messages from every channel and DM you can see land here."));
    }

    void createChannel()
    {
        SignedInFrame frame;
        sharedWorkspace(frame);
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        QTest::mouseClick(screen->newConversationButton(), Qt::LeftButton);
        // The floating button opens a menu and not the sheet, unlike the "+" of a header, so the
        // sheet is the second overlay here.
        pressMenuItem(frame, QStringLiteral("newChannelItem"));
        auto *sheet = frame.overlay() ? qobject_cast<CreateChannelSheet *>(frame.overlay()->content()) : nullptr;
        QVERIFY(sheet);
        QCOMPARE(QApplication::focusWidget(), sheet->nameField());

        // Blanks are refused before anything is stored.
        QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        frame.settle();
        QVERIFY(sheet->nameError()->isVisible());
        QCOMPARE(sheet->nameError()->text(), QStringLiteral("Channel name is required"));
        // The refusal happens in the sheet; a channel in the store would mean that the name had
        // been checked too late.
        QVERIFY(frame.store<ConversationsStore>()->channels.peek().empty());

        // Clears the blanks typed above, so the next name starts from an empty field.
        sheet->nameField()->clear();
        QTest::keyClicks(sheet->nameField(), QStringLiteral("  Design \t Team  "));
        // The topic is trimmed like the name but keeps its letters as typed: "Pixels" stays with
        // its capital, while the name becomes "design-team".
        QTest::keyClicks(sheet->topicField(), QStringLiteral("  Pixels  "));
        QCOMPARE(sheet->findChild<TextLabel *>(QStringLiteral("privacySubtitle"))->text(),
                 QStringLiteral("Everyone in the workspace can see this channel"));
        // A channel starts out public, as the subtitle above says, so one click makes it private.
        QTest::mouseClick(sheet->privateSwitch(), Qt::LeftButton);
        QCOMPARE(sheet->findChild<TextLabel *>(QStringLiteral("privacySubtitle"))->text(),
                 QStringLiteral("Only invited members can see this channel"));
        QVERIFY(test::drawnAsKitSwitch(sheet->privateSwitch()));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        frame.settle();
        QTRY_VERIFY(!frame.overlay());
        const auto channels = frame.store<ConversationsStore>()->channels.peek();
        QCOMPARE(channels.size(), std::size_t(1));
        QCOMPARE(channels.front().name, std::optional<QString>(QStringLiteral("design-team")));
        QCOMPARE(channels.front().topic, std::optional<QString>(QStringLiteral("Pixels")));
        QVERIFY(channels.front().isPrivate);
        // Ann is in the workspace but not in the channel: the creator is its one member until
        // others are added.
        QCOMPARE(channels.front().memberIds, QList<QString>{frame.bea.uid()});
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + channels.front().id);
        // The new channel must reach the list of the master pane too, and not just the store and
        // the location.
        QTRY_VERIFY(screen->listModel()->tileRowOf(channels.front().id) >= 0);
    }

    void channelNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        // The ends are trimmed, the blank inside becomes a hyphen and the letters become small.
        QTest::newRow("blanks around") << "  Design Team  " << "design-team";
        // A tab, a line break and a blank in a row become one hyphen, not three.
        QTest::newRow("tabs and breaks") << "Q3\t\n plans" << "q3-plans";
        QTest::newRow("one word") << "General" << "general";
    }
    void channelNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QCOMPARE(channelNameFrom(typed), name);
    }

    void newDirectMessage()
    {
        SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame);
        // A third member, so the sheet has two candidates and a group can be made. Cy has no
        // conversation with Bea yet, which the last part of the test needs.
        AppUserElsewhere cy{frame.services.backend(), "cy@example.com"};
        cy.joinOnInvitation(frame.clock, frame.bea, workspace);
        // Made before the App starts, so that picking Ann later meets a direct message that
        // exists.
        const Conversation existing = directMessage(frame, workspace);
        QVERIFY(frame.start(QSize(1100, 760)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        QTRY_VERIFY(screen->listModel()->tileRowOf(existing.id) >= 0);
        clickHeaderAction(screen->list(), headerKey(ConversationSection::directMessages));
        auto *sheet = frame.overlay() ? qobject_cast<NewDmSheet *>(frame.overlay()->content()) : nullptr;
        QVERIFY(sheet);
        frame.settle();

        // Bea is never listed; the search matches e-mails in any letter case.
        QTRY_COMPARE(sheet->visibleCandidates(), (QStringList{frame.ann.uid(), cy.uid()}));
        QTest::keyClicks(sheet->searchField(), QStringLiteral("CY@"));
        QCOMPARE(sheet->visibleCandidates(), QStringList{cy.uid()});
        sheet->searchField()->clear();
        QCOMPARE(sheet->visibleCandidates().size(), 2);
        // Nothing is picked yet, so there is nothing to start.
        QVERIFY(!sheet->startButton()->isVisible());

        // Two members: a group message; the counts read in the title and the button.
        QTest::mouseClick(sheet->candidates()->viewport(), Qt::LeftButton, {},
                          sheet->candidates()->visualRect(sheet->candidates()->model()->index(1, 0)).center());
        // Cy was picked by a click on row 1 of the list, Ann is picked through the sheet's own
        // method; both have to end in the same selection.
        sheet->toggle(frame.ann.uid());
        // The selection keeps the order of picking, Cy before Ann, while the candidates are listed
        // the other way round.
        QCOMPARE(sheet->selection(), (QStringList{cy.uid(), frame.ann.uid()}));
        QCOMPARE(sheet->chipLabels(), (QStringList{cy.email(), frame.ann.email()}));
        QCOMPARE(sheet->title()->text(), QStringLiteral("New group message (2)"));
        QCOMPARE(sheet->startButton()->text(), QStringLiteral("Start group message (2)"));
        QTest::mouseClick(sheet->clearButton(), Qt::LeftButton);
        // Clearing brings the title back as well, so the count does not outlive the selection.
        QVERIFY(sheet->selection().isEmpty());
        QCOMPARE(sheet->title()->text(), QStringLiteral("New direct message"));

        // Ann alone: the direct message that exists already opens; nothing new is made.
        sheet->toggle(frame.ann.uid());
        QCOMPARE(sheet->startButton()->text(), QStringLiteral("Start direct message"));
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton); // a second press does nothing more
        frame.settle();
        QTRY_VERIFY(!frame.overlay());
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + existing.id);
        // Still the one made before the start: a second one with Ann would make this 2.
        QCOMPARE(frame.store<ConversationsStore>()->directMessages.peek().size(), std::size_t(1));

        // Cy: a new direct message, which the list shows.
        showNewDmSheet(screen);
        // A new sheet was opened, and the old pointer belongs to the one that has closed.
        sheet = qobject_cast<NewDmSheet *>(frame.overlay()->content());
        frame.settle();
        // Cy alone this time, which makes a direct message and not a group.
        sheet->toggle(cy.uid());
        QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
        frame.settle();
        // Worked out from the two uids as the App does it, so the test knows where the new
        // conversation has to open.
        const QString cyDm = Conversation::directMessageId({frame.bea.uid(), cy.uid()});
        QTRY_COMPARE(frame.router().location(), QStringLiteral("/conversation/") + cyDm);
        QTRY_VERIFY(screen->listModel()->tileRowOf(cyDm) >= 0);
    }

    void withoutTeammatesTheDirectMessageSheetSaysSo()
    {
        SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Solo"));
        QVERIFY(frame.start(QSize(1000, 700)));
        MessagingScreen *screen = screenOf(frame);
        QTRY_VERIFY(screen && screen->list());
        screen->openNewConversationMenu();
        pressMenuItem(frame, QStringLiteral("newDirectMessageItem"));
        auto *sheet = qobject_cast<NewDmSheet *>(frame.overlay()->content());
        QVERIFY(sheet);
        // Bea is the one member and is not offered to herself, so the list of candidates is empty
        // and a note takes its place.
        QTRY_VERIFY(sheet->noTeammates()->isVisible());
        // With nobody to find, the search field is hidden too.
        QVERIFY(!sheet->searchField()->isVisible());
    }
};

VELTRANA_WIDGET_TEST(MessagingHomeTest);

} // namespace veltrana

#include "messaging_home_test.moc"
