// The messaging home: a busy workspace (unread channels and direct messages, favourites, a
// private channel, a group, more channels than the list shows at first, long names), the
// empty home, the activity feed, the tile menu and the two sheets that start conversations.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/screens/messaging/messaging_screen.h"
#include "app/screens/messaging/new_conversation_sheets.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/router/go_router_service.h"

#include <QCoreApplication>
#include <QPushButton>

#include <qcoro/qcorotask.h>

namespace veltrana::screenshots {

namespace {

// Seeds a workspace with conversations and photographs the messaging screen over it. busyMessaging
// writes the team, the conversations, the messages and the preferences in that order, because the
// later steps use the ids of the earlier ones. Each registration pairs a busy or an empty app with
// onScreen, which waits for the app, goes to the messaging route, runs an optional action on the
// visible screen and lets the event loop settle around it.
const QList<QSize> kMessagingSizes{QSize(1440, 900), QSize(1000, 700), QSize(600, 800)};

// Ten rounds of at most 20 ms each, so about 200 ms at the longest. A round returns early once
// nothing is pending, and the repeats pick up events posted by earlier handlers. It checks no
// condition, so it cannot tell whether a screen has finished loading.
void settleMessaging()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

struct Teammate
{
    const char *uid;
    const char *name;
    const char *email;
};

// Both the roster that addTeam writes and the source of display names for direct messages and
// senders. Ana is not in it, so the code below names her separately.
const Teammate kTeam[] = {
    {kTeammateUid, "Ben Okafor", "ben.okafor@example.com"},
    {kMarcoUid, "Marco Villanueva", "marco@harbour.studio"},
    {"priya", "Priya Raman", "priya@harbour.studio"},
    {"lena", "Lena Hoffmann-Castellanos de la Vega", "lena@harbour.studio"},
};

// The teammates join the workspace (as the roster shows them).
void addTeam(SignedInBackend &backend, const Workspace &workspace)
{
    const std::string path = "workspaces/" + workspace.id.toStdString();
    // Starts from the ids already in the workspace, because the update replaces the whole array;
    // without them the present members would drop out. Ids are appended without a check for
    // duplicates, so call addTeam once per workspace.
    std::vector<backend::Value> memberIds;
    for (const QString &uid : workspace.memberIds)
        memberIds.emplace_back(uid.toStdString());
    std::vector<backend::FieldChange> changes;
    for (const Teammate &mate : kTeam) {
        memberIds.emplace_back(mate.uid);
        // The two-part path sets one entry under `members` and leaves the entries of the present
        // members alone.
        changes.push_back(backend::FieldChange::set(backend::FieldPath({"members", mate.uid}),
                                                    backend::Map{{"uid", mate.uid},
                                                                 {"role", "member"},
                                                                 {"displayName", mate.name},
                                                                 {"email", mate.email},
                                                                 {"joinedAt", backend::Timestamp::fromMillis(
                                                                                  1'709'812'800'000)}}));
    }
    // Goes into the same update as the member entries, so the id list and the map change together.
    changes.push_back(backend::FieldChange::set(backend::FieldPath({"memberIds"}), backend::Array(std::move(memberIds))));
    backend.documents.commit(backend::CallerContext::system(),
                             {backend::Write::update(backend::DocumentPath::parse(path), std::move(changes))});
    // Gives Marco a presence record with the current time. The other teammates get none here.
    backend.documents.commit(backend::CallerContext::system(),
                             {backend::Write::set(backend::DocumentPath::parse(path + "/presence/" + kMarcoUid),
                                                  backend::Map{{"id", kMarcoUid},
                                                               {"lastActiveAt", backend::Timestamp::fromMillis(
                                                                                    QDateTime::currentMSecsSinceEpoch())}})});
}

// Every channel has the same three members: Ana, Ben and Marco. The returned value is the one
// handed to the repository, and the caller uses its id for messages and preferences.
Conversation makeChannel(SignedInBackend &backend, const Workspace &workspace, const QString &name,
                         std::optional<QString> topic, bool isPrivate, qint64 minutesAgo)
{
    Conversation::ChannelFields fields;
    fields.createdBy = QString::fromLatin1(kSignedInUid);
    fields.memberIds = {fields.createdBy, QString::fromLatin1(kTeammateUid), QString::fromLatin1(kMarcoUid)};
    fields.name = name;
    fields.topic = topic;
    fields.isPrivate = isPrivate;
    fields.workspaceId = workspace.id;
    Conversation channel = Conversation::channel(std::move(fields));
    // Thirty days plus `minutesAgo` back: 300 gives 30 days and 5 hours. The offset just orders
    // the channels among themselves, and every message sent below is newer than its channel.
    channel.createdAt = QDateTime::currentDateTimeUtc().addSecs(-minutesAgo * 60 - 3600 * 24 * 30);
    // Runs an event loop until the write is done, so the calls in busyMessaging take effect in
    // order. The temporary repository lives to the end of the full expression, which covers the
    // wait.
    QCoro::waitFor(ConversationRepository(*backend.database, sharedLogger()).createConversation(channel));
    return channel;
}

// Returns what the repository hands back, not the local draft, so later messages use the id of the
// stored conversation.
Conversation makeDirectMessage(SignedInBackend &backend, const Workspace &workspace, const QStringList &others)
{
    Conversation::DirectMessageFields fields;
    fields.createdBy = QString::fromLatin1(kSignedInUid);
    fields.memberNames.set(fields.createdBy, QStringLiteral("Ana Reyes"));
    // The members are given as a map from uid to name. A uid that is not in kTeam finds no match
    // and is left out of the conversation.
    for (const QString &uid : others)
        for (const Teammate &mate : kTeam)
            if (uid == QLatin1String(mate.uid))
                fields.memberNames.set(uid, QString::fromUtf8(mate.name));
    fields.workspaceId = workspace.id;
    return QCoro::waitFor(
        ConversationRepository(*backend.database, sharedLogger()).getOrCreateDirectMessage(Conversation::directMessage(fields)));
}

// A message in the conversation, `minutesAgo`; Ben's go through his own client.
void say(SignedInBackend &backend, const Conversation &conversation, const char *sender, const QString &text,
         qint64 minutesAgo)
{
    // Counts on through the whole process and is never reset, so the ids shot1, shot2 and so on
    // stay distinct when several screens build their own busy workspace.
    static int counter = 0;
    Message message;
    message.id = QStringLiteral("shot") + QString::number(++counter);
    message.conversationId = conversation.id;
    message.workspaceId = conversation.workspaceId;
    message.senderId = QString::fromLatin1(sender);
    // Compares the text of the uids, not the pointers. Ana is not in the table, so the check after
    // the loop fills in her name.
    for (const Teammate &mate : kTeam)
        if (qstrcmp(mate.uid, sender) == 0)
            message.senderName = QString::fromUtf8(mate.name);
    if (qstrcmp(sender, kSignedInUid) == 0)
        message.senderName = QStringLiteral("Ana Reyes");
    message.content = TextMessageContent{text, {}, {}};
    // (The server stamps the audience; this backend has no server.)
    message.audienceIds = conversation.type == ConversationType::channel && !conversation.isPrivate
                              ? QList<QString>{QStringLiteral("public")}
                              : conversation.memberIds;
    message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-minutesAgo * 60);
    // Every sender but Ben writes through Ana's database.
    auto &database = qstrcmp(sender, kTeammateUid) == 0 ? *backend.teammate : *backend.database;
    QCoro::waitFor(MessageRepository(database, sharedLogger()).sendMessage(message));
}

// Fills the workspace through the helpers above, each of which blocks until its write is done.
// `harbour` remains as it was read, before the team joined; the channel and message helpers take
// just its id from it.
void busyMessaging(SignedInBackend &backend)
{
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    addTeam(backend, harbour);
    const Conversation general =
        makeChannel(backend, harbour, QStringLiteral("general"), QStringLiteral("Company-wide news"), false, 300);
    const Conversation design = makeChannel(backend, harbour, QStringLiteral("design-reviews-and-critique-sessions"),
                                            QStringLiteral("Weekly critiques"), false, 200);
    // Private, so say() addresses its messages to the channel's members instead of to "public".
    const Conversation launch =
        makeChannel(backend, harbour, QStringLiteral("launch-war-room"), std::nullopt, true, 100);
    // The results of these three calls are dropped, as no message is sent there: the channels stay
    // silent.
    makeChannel(backend, harbour, QStringLiteral("random"), QStringLiteral("Cats, mostly"), false, 400);
    makeChannel(backend, harbour, QStringLiteral("hiring"), std::nullopt, true, 500);
    makeChannel(backend, harbour, QStringLiteral("support"), QStringLiteral("Customer escalations"), false, 600);
    const Conversation ben = makeDirectMessage(backend, harbour, {QString::fromLatin1(kTeammateUid)});
    const Conversation marco = makeDirectMessage(backend, harbour, {QString::fromLatin1(kMarcoUid)});
    // Three others besides Ana, so this conversation has four members.
    const Conversation group = makeDirectMessage(
        backend, harbour, {QString::fromLatin1(kTeammateUid), QString::fromLatin1(kMarcoUid), QStringLiteral("priya")});
    makeDirectMessage(backend, harbour, {QStringLiteral("lena")});

    // 60 * 26 minutes is 26 hours, so this message always falls on an earlier day.
    say(backend, general, kSignedInUid, QStringLiteral("Morning all! Standup moved to 10:30."), 60 * 26);
    say(backend, design, kSignedInUid, QStringLiteral("Uploaded the new onboarding flows for review"), 45);
    say(backend, launch, kTeammateUid, QStringLiteral("Pushed the new build to staging — please smoke test the "
                                                      "checkout flow before lunch"), 12);
    // Two minutes newer than the message before it, which makes this the latest one in the
    // channel.
    say(backend, launch, kTeammateUid, QStringLiteral("Release notes are in the doc"), 10);
    // The mention holds Ana's uid in the form @[uid], not her name, and the asterisks are part of
    // the stored text.
    say(backend, ben, kTeammateUid,
        QStringLiteral("@[") + QString::fromLatin1(kSignedInUid) +
            QStringLiteral("] can you look at the **invoice totals**?"),
        5);
    say(backend, marco, kSignedInUid, QStringLiteral("Thanks, the deck looks great"), 90);
    say(backend, group, kSignedInUid, QStringLiteral("Lunch at the harbour café on Friday?"), 60 * 50);

    // Marks one channel and one direct message as favourites. It needs their ids, so it has to
    // follow their creation.
    QCoro::waitFor(WorkspacePreferencesRepository(*backend.database, sharedLogger())
                       .save(QString::fromLatin1(kSignedInUid), harbour.id,
                             WorkspacePreferences{{general.id, marco.id}}));
    // Comes last, so the conversations and preferences are already stored when the workspace
    // becomes active.
    backend.makeActive(harbour);
}

QWidget *busyApp(const Context &context)
{
    return signedInApp(context.themeName, busyMessaging);
}

// Sets up the workspace alone: no team, conversations or preferences are written.
QWidget *emptyApp(const Context &context)
{
    return signedInApp(context.themeName,
                       [](SignedInBackend &backend) { backend.workspaceOfAna(QStringLiteral("Harbour Studio")); });
}

// More than one MessagingScreen may be in the widget tree, so the first visible one is taken.
// Returns null if none is on show.
MessagingScreen *visibleScreen(QWidget *widget)
{
    for (MessagingScreen *screen : widget->findChildren<MessagingScreen *>())
        if (screen->isVisible())
            return screen;
    return nullptr;
}

// Builds the preparation step for a registration. The action is copied into the returned function,
// so it outlives this call.
std::function<void(QWidget *, const Context &)> onScreen(std::function<void(MessagingScreen *)> act)
{
    return [act](QWidget *widget, const Context &) {
        untilTheAppShows(widget);
        // Without a router instance the navigation is skipped and the app stays where it is.
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->go(QStringLiteral("/messaging"));
        // Lets the route change build and show its screen; searching straight away could find
        // none.
        settleMessaging();
        // The action may be empty, as in onScreen({}), and calling an empty std::function throws,
        // so it is tested along with the screen.
        if (MessagingScreen *screen = visibleScreen(widget); screen && act)
            act(screen);
        // Gives whatever the action opened time to lay out and paint before the picture.
        settleMessaging();
    };
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-home"), busyApp, onScreen({}), kMessagingSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-home-empty"), emptyApp, onScreen({}), kMessagingSizes});
// Index 1 is the activity tab.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-activity"), busyApp,
                           onScreen([](MessagingScreen *screen) { screen->tabs()->setCurrentIndex(1); }),
                           kMessagingSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-activity-empty"), emptyApp,
                           onScreen([](MessagingScreen *screen) { screen->tabs()->setCurrentIndex(1); })});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-new-conversation-menu"), busyApp,
                           onScreen([](MessagingScreen *screen) { screen->openNewConversationMenu(); }),
                           kMessagingSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-new-dm-sheet"), busyApp, onScreen([](MessagingScreen *screen) {
                               if (auto *overlay = showNewDmSheet(screen)) {
                                   // The sheet gets a round of events before the picks are made,
                                   // so they act on a sheet that has been laid out.
                                   settleMessaging();
                                   if (auto *sheet = qobject_cast<NewDmSheet *>(overlay->content())) {
                                       // Picks two people, Ben and Lena, whose long name is then
                                       // among the chosen ones.
                                       sheet->toggle(QString::fromLatin1(kTeammateUid));
                                       sheet->toggle(QStringLiteral("lena"));
                                   }
                               }
                           }),
                           kMessagingSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-create-channel-sheet"), busyApp,
                           onScreen([](MessagingScreen *screen) { showCreateChannelSheet(screen); }), kMessagingSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("messaging-create-channel-refused"), busyApp,
                           onScreen([](MessagingScreen *screen) {
                               // The overlay may be null, in which case the picture shows the
                               // screen without a sheet.
                               if (auto *overlay = showCreateChannelSheet(screen)) {
                                   settleMessaging();
                                   // Submits the form with nothing entered, which is what brings
                                   // up the refusal.
                                   if (auto *sheet = qobject_cast<CreateChannelSheet *>(overlay->content()))
                                       sheet->submitButton()->click();
                               }
                           })});

} // namespace veltrana::screenshots
