// The settings screens: the workspace settings as the owner (with pending invitations), an
// admin and a member; the profile page filled in, the status dialog, editing the profile and
// the theme page.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/data/document_conventions.h"
#include "app/screens/settings/profile_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"

#include "lib/async/spawn.h"
#include "lib/rx/action.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QPushButton>

namespace veltrana::screenshots {

namespace {

// Passed to each screen below except edit-profile-empty. Namespace-scope objects of one source
// file are initialised from top to bottom, so the list has to stay above the registrations that
// use it.
const QList<QSize> kSettingsSizes{QSize(1440, 900), QSize(800, 600)};

// Runs ten rounds of the event loop so that work queued by one event, such as a page built after a
// route change, gets its turn in a later round. A round ends after 20 ms or as soon as nothing is
// pending, so the waiting adds up to about 200 ms at most.
void settleSettingsScreen()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One row of seed data for addMembers. The strings are borrowed pointers, here to literals or
// constants, and a row may leave out the last two fields, which then stay null.
struct Person
{
    const char *uid;
    const char *role;
    const char *name;
    const char *email;
    const char *emoji = nullptr;
    const char *status = nullptr;
};

// Puts people into the workspace as the server would after they joined.
void addMembers(SignedInBackend &backend, const Workspace &workspace, const QList<Person> &people)
{
    const std::string path = "workspaces/" + workspace.id.toStdString();
    // The workspace has to be stored before this runs, because its current member list is the
    // starting point. Reading and writing as the system lets the seed add people without acting as
    // one of them.
    const backend::DocumentResult stored =
        backend.documents.get(backend::CallerContext::system(), backend::DocumentPath::parse(path));
    // The ids are one array that gets replaced as a whole, so the new ones are appended to a copy
    // of the stored list. Starting from an empty array would drop the owner.
    backend::Array memberIds = stored.document->data.find("memberIds")->asArray();
    std::vector<backend::FieldChange> changes;
    for (const Person &person : people) {
        memberIds.emplace_back(person.uid);
        // The join time is a constant, so it is the same on each run and for each person added
        // here.
        backend::Map entry{{"uid", person.uid},
                           {"role", person.role},
                           {"displayName", person.name},
                           {"email", person.email},
                           {"photoUrl", {}},
                           {"joinedAt", backend::Timestamp::fromMillis(1'709'812'800'000)}};
        // A person without a status gets an explicit null rather than a missing field. A status
        // without an emoji is also possible and stores null for the emoji alone.
        if (person.status)
            entry.set("status", backend::Map{{"emoji", person.emoji ? backend::Value(person.emoji) : backend::Value()},
                                             {"text", person.status},
                                             {"expiresAt", {}}});
        else
            entry.set("status", backend::Value());
        // The path names a single key inside the members map, so entries already there, such as
        // the owner's, are kept.
        changes.push_back(backend::FieldChange::set(backend::FieldPath({"members", person.uid}), std::move(entry)));
    }
    changes.push_back(backend::FieldChange::set(backend::FieldPath({"memberIds"}), std::move(memberIds)));
    // One write carries the member entries and the id list together, so the two can't be seen
    // disagreeing.
    backend.documents.commit(backend::CallerContext::system(),
                             {backend::Write::update(backend::DocumentPath::parse(path), std::move(changes))});
}

// The rows cover an admin with a status, a member without one and a member with a long name and
// address. Priya's row stops after the email, which leads addMembers into its null status branch.
// The list is shared by both seeds, so a caller that wants to change it has to take a copy.
const QList<Person> &team()
{
    static const QList<Person> people{
        {"marco", "admin", "Marco Villanueva", "marco@harbour.studio", "🎧", "Heads down on the launch deck"},
        {"priya", "member", "Priya Nair", "priya.nair@harbour.studio"},
        {"tomas", "member", "Tomás Oyelaran-Fitzgerald", "tomas.oyelaran-fitzgerald@harbour.studio", "🌴",
         "Vacationing until the 14th"},
    };
    return people;
}

// Makes Ana the owner of a new workspace, adds the team as the system and then creates two
// invitations through Ana's own repository. The workspace comes first because the members and the
// invitations need its id.
void ownerTeam(SignedInBackend &backend)
{
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    addMembers(backend, harbour, team());
    for (const char *email : {"ines@harbour.studio", "kwame.mensah@example.com"}) {
        WorkspaceInvite invite;
        invite.email = QString::fromLatin1(email);
        invite.id = WorkspaceInvite::buildId(harbour.id, invite.email);
        invite.workspaceId = harbour.id;
        invite.workspaceName = harbour.name;
        invite.invitedByUid = QString::fromLatin1(kSignedInUid);
        invite.invitedByName = QStringLiteral("Ana Reyes");
        invite.createdAt = nowForRecord();
        // Each invitation is finished before the next begins, and all of them before the app is
        // created.
        QCoro::waitFor(backend.workspaces->createInvite(invite));
    }
    backend.makeActive(harbour);
}

// Ana in Ben's workspace in the role.
void joinedTeam(SignedInBackend &backend, const char *role)
{
    // Ben's repository creates this workspace with him as its first user, which leaves Ana free to
    // join with a lesser role.
    const Workspace okafor = backend.workspaceOfBen(QStringLiteral("Okafor & Partners"));
    // A copy, so that putting Ana in front leaves the shared list from team() unchanged.
    QList<Person> people = team();
    people.prepend({kSignedInUid, role, "Ana Reyes", kSignedInEmail, "📅", "In a meeting"});
    addMembers(backend, okafor, people);
    backend.makeActive(okafor);
}

// Ana with a name, a nickname, a bio and a status.
void anaFilledIn(QWidget *widget)
{
    // The cast is unchecked: the widget must be one that signedInApp made.
    auto *app = static_cast<VeltranaApp *>(widget);
    // Works on a copy and puts the whole session back at the end, so the store sees one change
    // with the card complete. With no session or no user there is nothing to fill in and the store
    // is left alone.
    std::optional<AuthSession> session = app->authStore()->session.peek();
    if (!session || !session->user)
        return;
    ProfileCard card;
    card.nameCard = NameCard(PersonNameCard{.firstName = QStringLiteral("Ana"), .surName = QStringLiteral("Reyes"),
                                            .preferredDisplayName = QStringLiteral("anar")});
    card.bio = QStringLiteral("Product designer at Harbour Studio. Usually sketching flows, occasionally sailing.");
    session->user->profileCard = card;
    rx::runInAction("screenshots", [&] { app->authStore()->session.set(*session); });
}

// Returns the step that brings a freshly built app to a location. The lambda captures by value
// because it runs long after the arguments are gone.
std::function<void(QWidget *, const Context &)> settingsAt(const QString &location, bool filledIn = false,
                                                   std::function<void(QWidget *)> then = {})
{
    return [=](QWidget *widget, const Context &) {
        // The gate must have let the app through first; the session and the router are only
        // touched after that.
        untilTheAppShows(widget);
        if (filledIn)
            anaFilledIn(widget);
        if (GoRouterService *router = GoRouterService::maybeInstance()) {
            // The location is pushed on top of a base page instead of replacing it. For example,
            // "/profile/edit" goes to "/profile" and is then pushed, while "/workspaces/settings"
            // lands on top of "/messaging". Settling in between lets the base page appear before
            // the push.
            if (location.startsWith(QLatin1String("/profile/"))) {
                router->go(QStringLiteral("/profile"));
                settleSettingsScreen();
                router->push(location);
            } else {
                router->go(QStringLiteral("/messaging"));
                settleSettingsScreen();
                router->push(location);
            }
        }
        settleSettingsScreen();
        if (then)
            then(widget);
        settleSettingsScreen();
    };
}

QWidget *ownerApp(const Context &context)
{
    return signedInApp(context.themeName, ownerTeam);
}

void openStatusDialog(QWidget *widget)
{
    // The click is queued, so it runs from the event loop in the settling below and not inside
    // this call. When no profile screen is found, nothing is opened.
    if (auto *screen = widget->findChild<ProfileScreen *>())
        QMetaObject::invokeMethod(screen->editStatusButton(), &QPushButton::click, Qt::QueuedConnection);
    settleSettingsScreen();
}

QWidget *memberApp(const Context &context)
{
    return signedInApp(context.themeName, [](SignedInBackend &backend) { joinedTeam(backend, "member"); });
}

// Ana's filled-in profile page, with the status dialog open when asked.
std::function<void(QWidget *, const Context &)> profileOf(bool withStatusDialog)
{
    // Fills in the session before going to the profile, so the page is opened with the card
    // already in place.
    return [withStatusDialog](QWidget *widget, const Context &) {
        untilTheAppShows(widget);
        anaFilledIn(widget);
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->go(QStringLiteral("/profile"));
        settleSettingsScreen();
        if (withStatusDialog)
            openStatusDialog(widget);
    };
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("workspace-settings-owner"), ownerApp,
                           settingsAt(QStringLiteral("/workspaces/settings")), kSettingsSizes});
// Uses the same seed as the member screen below with another role, so the two pictures differ by
// what Ana's role allows.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("workspace-settings-admin"),
                           [](const Context &context) -> QWidget * {
                               return signedInApp(context.themeName,
                                                  [](SignedInBackend &backend) { joinedTeam(backend, "admin"); });
                           },
                           settingsAt(QStringLiteral("/workspaces/settings")), kSettingsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("workspace-settings-member"), memberApp,
                           settingsAt(QStringLiteral("/workspaces/settings")), kSettingsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("profile-filled"), memberApp, profileOf(false), kSettingsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("status-dialog"), memberApp, profileOf(true), kSettingsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("edit-profile"), ownerApp, settingsAt(QStringLiteral("/profile/edit"), true),
                           kSettingsSizes});
// Leaves filledIn at false, so the form opens on the bare account of signedInSession, and gives no
// sizes of its own.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("edit-profile-empty"), ownerApp, settingsAt(QStringLiteral("/profile/edit"))});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("theme"), ownerApp, settingsAt(QStringLiteral("/profile/theme")), kSettingsSizes});

} // namespace veltrana::screenshots
