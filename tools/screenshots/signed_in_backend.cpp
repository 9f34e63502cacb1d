/*
 * Runs the whole application against an in-memory backend in the same process, with Ana signed in.
 * signedInApp builds the services, lets a seed write its data, then creates the widget and gives
 * it a session; the helpers at the end turn the event loop until the gate has settled and a page
 * can be shown. Ana and her teammate Ben each have a database that acts under their own identity,
 * both over one document store, while some seeds write to that store directly as the system. The
 * services sit in the global locator, which is reset when the widget is destroyed.
 */
#include "signed_in_backend.h"

#include "app/data/repositories/task_repository.h"
#include "backend/client/auth.h"

#include "app/auth/auth_session.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/document_conventions.h"
#include "app/core/services/platform_service.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/integrations_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/notification_settings_repository.h"
#include "app/data/repositories/presence_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/stores/session_preferences.h"

#include "backend/client/functions.h"
#include "backend/client/in_process/in_process_functions.h"
#include "backend/engine/accounts/account_service.h"
#include "backend/engine/accounts/account_store.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/accounts/token_signer.h"
#include "backend/engine/functions/function_registry.h"
#include "backend/engine/functions/webhook_functions.h"
#include "lib/rx/action.h"
#include "backend/engine/triggers/application_indexes.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSettings>

#include <cstdio>

namespace veltrana::screenshots {

namespace {

// Ana, signed in for good: who the task writes name as their author, and whose identity
// token goes with her calls of the webhook functions.
class SignedInAuth final : public backend::Auth
{
public:
    explicit SignedInAuth(std::string idToken) : _idToken(std::move(idToken)) {}
    std::optional<backend::AuthUser> currentUser() const override { return user(); }
    async::Stream<std::optional<backend::AuthUser>> authStateChanges() override { return changes(); }
    async::Stream<std::optional<backend::AuthUser>> userChanges() override { return changes(); }
    // The co_return after the throw is never reached but makes this a coroutine. The exception is
    // therefore kept in the task and appears when the task is awaited, not at the call.
    QCoro::Task<backend::IdTokenResult> idTokenResult(bool) override
    {
        throw std::runtime_error("no tokens here");
        co_return backend::IdTokenResult{};
    }
    QCoro::Task<std::string> idToken(bool) override { co_return std::string(_idToken); } // a copy: co_return moves
    // Both sign-ins ignore their arguments and yield Ana. The dereference needs no check because
    // user() returns a value on its single path.
    QCoro::Task<backend::AuthUser> signInWithEmailAndPassword(std::string, std::string) override { co_return *user(); }
    QCoro::Task<backend::AuthUser> signInWithGoogle(std::string) override { co_return *user(); }
    // Signing out completes without changing anything: currentUser() still gives Ana afterwards.
    QCoro::Task<> signOut() override { co_return; }

private:
    static std::optional<backend::AuthUser> user()
    {
        backend::AuthUser ana;
        ana.uid = kSignedInUid;
        ana.email = kSignedInEmail;
        ana.emailVerified = true;
        return ana;
    }
    // Emits Ana once, with no later changes, as her sign-in state is fixed. The empty function is
    // returned because nothing is held that would need releasing.
    static async::Stream<std::optional<backend::AuthUser>> changes()
    {
        return async::Stream<std::optional<backend::AuthUser>>(
            [](async::Emitter<std::optional<backend::AuthUser>> out) -> std::function<void()> {
                out.next(user());
                return {};
            });
    }

    std::string _idToken;
};

// The other functions: none is called while these screens are shown.
class NoFunctions final : public backend::Functions
{
public:
    const std::string &region() const override { return _region; }
    // A call that does arrive fails with the function's name in the message. As in SignedInAuth,
    // the unreachable co_return moves the failure into the awaited task.
    QCoro::Task<backend::Value> call(std::string name, backend::Value, backend::HttpsCallableOptions) override
    {
        throw std::runtime_error("no function " + name + " here");
        co_return backend::Value();
    }

private:
    // Has to be a member, since region() returns a reference to it.
    std::string _region = "us-central1";
};

// The repositories made of the document database and the logger alone.
template<typename... R>
void registerOverDatabase(backend::Database &database, const std::shared_ptr<spdlog::logger> &logger)
{
    (sl().registerSingleton<R>(std::make_shared<R>(database, logger)), ...);
}

// An identity token of Ana's account (made here under her uid) for the accounts service.
std::string idTokenOfAna(backend::AccountStore &store, backend::AccountService &accounts, const backend::Clock &clock)
{
    // The account is inserted before its refresh token, which refers to it by uid, and both must
    // be stored before refresh() is asked for an identity token.
    backend::UserRecord ana;
    ana.uid = kSignedInUid;
    ana.email = kSignedInEmail;
    ana.emailVerified = true;
    ana.createdAtMillis = clock.nowMillis();
    store.insertUser(ana);
    const std::string refreshToken = backend::crypto::randomToken(32);
    // The store receives the hash, while the service below is given the token itself. Storing the
    // plain token would leave refresh() without a matching entry.
    store.insertRefreshToken({backend::crypto::hashHex(refreshToken), ana.uid, clock.nowMillis(), std::nullopt});
    return accounts.refresh(refreshToken).idToken;
}

// Fills in just the id and the email of the user, so the profile starts out empty. The session
// token is fixed text; the signed identity token for function calls is held by SignedInAuth
// instead.
AuthSession signedInSession()
{
    AuthSession session;
    session.uid = QString::fromLatin1(kSignedInUid);
    session.token = QStringLiteral("token");
    session.startedAt = nowForRecord();
    session.freshlyResolvedAt = nowForRecord();
    UserAccount account;
    account.id = *session.uid;
    account.email = QString::fromLatin1(kSignedInEmail);
    session.user = account;
    return session;
}

} // namespace

// Both databases refer to the same documents, so what Ben writes is there for Ana to read. Members
// are initialised in the order of their declaration, not of this list, so documents has to be
// declared before the two databases.
SignedInBackend::SignedInBackend(const QString &themeName)
    : documents(backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())),
      database(std::make_shared<backend::InProcessDatabase>(
          documents, backend::CallerContext{kSignedInUid, {}, false, kSignedInEmail, true})),
      teammate(std::make_shared<backend::InProcessDatabase>(
          documents, backend::CallerContext{kTeammateUid, {}, false, "ben.okafor@example.com", true}))
{
    auto logger = sharedLogger();
    // An INI file at a path of its own keeps these preferences apart from the settings the
    // platform holds for the user. The theme is written here, before any app widget exists.
    preferences = std::make_shared<QSettings>(folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    preferences->setValue(QStringLiteral("appTheme"), themeName);
    sl().registerSingleton<QSettings>(preferences);
    sl().registerSingleton<backend::Database>(database);
    // The local pointer ends with the constructor, but the registration shares ownership. That
    // matters because the workspace repositories are handed a plain reference.
    auto functions = std::make_shared<NoFunctions>();
    sl().registerSingleton<backend::Functions>(functions);
    workspaces = std::make_shared<WorkspaceRepository>(*database, *functions, logger);
    // Ben's repository is kept out of the locator, so the app works with Ana's alone and this one
    // serves the seeds.
    teammateWorkspaces = std::make_unique<WorkspaceRepository>(*teammate, *functions, logger);
    sl().registerSingleton<WorkspaceRepository>(workspaces);
    registerOverDatabase<ConversationRepository, MessageRepository, TypingRepository, ScheduledMessageRepository,
                         ReadStateRepository, NotificationRepository, NotificationSettingsRepository,
                         WorkspacePreferencesRepository, ConversationAssetRepository, PresenceRepository,
                         ProjectRepository, MyTasksRepository>(*database, logger);
    // The accounts live in a second in-memory SQLite database, separate from the documents, and
    // vanish with it.
    accountStore = backend::openSqliteAccountStore(":memory:");
    accounts = std::make_unique<backend::AccountService>(*accountStore, backend::TokenSigner(backend::SigningKey::generate()),
                                                         clock);
    // Needs the account store and the service above, because the identity token is issued while
    // this line runs. TaskRepository and the webhook client then take this object by reference.
    auth = std::make_shared<SignedInAuth>(idTokenOfAna(*accountStore, *accounts, clock));
    sl().registerSingleton<TaskRepository>(std::make_shared<TaskRepository>(*database, *auth, logger));
    // A backend-function call goes out as the signed-in user, describing the device.
    sl().registerSingleton<backend::Auth>(auth);
    sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
    // Built on the same account service that issued Ana's token, as the webhook calls carry that
    // token.
    functionRegistry = std::make_unique<backend::FunctionRegistry>(*accounts);
    backend::registerWebhookFunctions(*functionRegistry, documents, clock,
                                      [] { return std::string("https://chat.harbour.studio"); });
    // A second, working function client beside NoFunctions. Only the integrations repository
    // receives it; whoever asks the locator for backend::Functions still gets the one that throws.
    webhookFunctions = std::make_shared<backend::InProcessFunctions>(*functionRegistry, *auth);
    sl().registerSingleton<IntegrationsRepository>(std::make_shared<IntegrationsRepository>(*webhookFunctions, logger));
    auto router = std::make_shared<GoRouterService>();
    // The router finishes its initialisation before it can be found through the locator.
    QCoro::waitFor(router->init());
    sl().registerSingleton<RouteService>(router);
}

// Defined in this source file because deleting what the unique_ptr members hold needs their
// complete types.
SignedInBackend::~SignedInBackend() = default;

// Returns the local object that was handed to the repository, not a copy read back from the store.
// Its id is what the other seeds use to find the document. Waiting here means the workspace is
// stored by the time they run.
Workspace SignedInBackend::workspaceOfAna(const QString &name)
{
    Workspace workspace = Workspace::initial(QString::fromLatin1(kSignedInUid));
    workspace.name = name;
    QCoro::waitFor(workspaces->createWorkspace(workspace));
    return workspace;
}

// The first user and the repository both have to be Ben's, since teammateWorkspaces acts under his
// identity.
Workspace SignedInBackend::workspaceOfBen(const QString &name)
{
    Workspace workspace = Workspace::initial(QString::fromLatin1(kTeammateUid));
    workspace.name = name;
    QCoro::waitFor(teammateWorkspaces->createWorkspace(workspace));
    return workspace;
}

// Leaves Ana outside the workspace with just an invitation, written by Ben. The id is built from
// the workspace and the address, so it depends on both being set first.
void SignedInBackend::inviteAna(const Workspace &workspace)
{
    WorkspaceInvite invite;
    invite.email = QString::fromLatin1(kSignedInEmail);
    invite.id = WorkspaceInvite::buildId(workspace.id, invite.email);
    invite.workspaceId = workspace.id;
    invite.workspaceName = workspace.name;
    invite.invitedByUid = QString::fromLatin1(kTeammateUid);
    invite.invitedByName = QStringLiteral("Ben Okafor");
    invite.createdAt = nowForRecord();
    QCoro::waitFor(teammateWorkspaces->createInvite(invite));
}

void SignedInBackend::unreadChannel(const Workspace &workspace, const QString &name)
{
    Conversation::ChannelFields fields;
    fields.createdBy = QString::fromLatin1(kTeammateUid);
    // Reads createdBy, so it has to follow the line that sets it.
    fields.memberIds = {fields.createdBy, QString::fromLatin1(kSignedInUid)};
    fields.name = name;
    fields.workspaceId = workspace.id;
    Conversation channel = Conversation::channel(std::move(fields));
    // The channel carries only a summary of its last message, sent by Ben; no message document is
    // written.
    channel.lastMessageAt = nowForRecord();
    channel.lastMessageSenderId = QString::fromLatin1(kTeammateUid);
    channel.lastMessagePreview = QStringLiteral("Pushed the new build");
    // This repository exists for one call as Ben. Waiting for the task keeps it from outliving the
    // local object it runs on.
    ConversationRepository conversations(*teammate, sharedLogger());
    QCoro::waitFor(conversations.createConversation(channel));
}

void SignedInBackend::notifyAna(const QString &id, const QString &title)
{
    using backend::Value;
    const std::string documentId = id.toStdString();
    // Written as the system, straight into Ana's notifications. The id serves both as the last
    // part of the path and as a field, so a repeated id replaces the earlier notification. The
    // creation time is a constant, which means several notifications can't be told apart by age,
    // and the null readAt marks them as not read yet.
    documents.commit(backend::CallerContext::system(),
                     {backend::Write::set(backend::DocumentPath::parse(std::string("users/") + kSignedInUid +
                                                                       "/notifications/" + documentId),
                                          backend::Map{{"id", Value(documentId)},
                                                       {"recipientId", Value(kSignedInUid)},
                                                       {"type", Value("taskAssigned")},
                                                       {"title", Value(title.toStdString())},
                                                       {"body", Value("")},
                                                       {"createdAt", Value(backend::Timestamp::fromMillis(1000))},
                                                       {"readAt", Value()}})});
}

// Adds one person to the stored workspace, in two places that belong together: an entry in the
// members map and the uid in memberIds. Call it once per uid, because the id is appended without
// looking for an earlier one.
void SignedInBackend::addMember(const Workspace &workspace, const Member &member)
{
    const std::string path = "workspaces/" + workspace.id.toStdString();
    const std::string uid = member.uid.toStdString();
    const auto stored = documents.get(backend::CallerContext::system(), backend::DocumentPath::parse(path)).document;
    // Stays empty when the workspace or its id list isn't there or the field isn't an array.
    // Otherwise the stored ids are kept and the new one goes last: a list holding Ben and Ana
    // becomes Ben, Ana, Marco.
    backend::Array memberIds;
    if (stored)
        if (const backend::Value *ids = stored->data.find("memberIds"); ids && ids->isArray())
            memberIds = ids->asArray();
    memberIds.emplace_back(uid);
    backend::Map entry{{"uid", uid},
                       {"role", member.role.toStdString()},
                       {"displayName", member.name.toStdString()},
                       {"email", member.email.toStdString()},
                       {"joinedAt", backend::Timestamp::fromMillis(1'709'812'800'000)}};
    // The text decides: without it no status field is written at all, even if an emoji was given.
    if (!member.statusText.isEmpty())
        entry.set("status", backend::Map{{"emoji", member.statusEmoji.toStdString()},
                                                      {"text", member.statusText.toStdString()},
                                                      {"expiresAt", {}}});
    // Both fields change in one write. The first path reaches a single key of the map and spares
    // the other members; the second replaces the whole array, which is why the stored ids were
    // read first.
    documents.commit(backend::CallerContext::system(),
                     {backend::Write::update(backend::DocumentPath::parse(path),
                                             {backend::FieldChange::set(backend::FieldPath({"members", uid}), entry),
                                              backend::FieldChange::set(backend::FieldPath({"memberIds"}),
                                                                        backend::Value(std::move(memberIds)))})});
}

// A set replaces the document, so the caller passes the complete settings and not just the fields
// that differ.
void SignedInBackend::notificationSettingsOfAna(backend::Map document)
{
    documents.commit(backend::CallerContext::system(),
                     {backend::Write::set(backend::DocumentPath::parse(std::string("users/") + kSignedInUid +
                                                                       "/preferences/notificationSettings"),
                                          std::move(document))});
}

void SignedInBackend::addMarco(const Workspace &workspace)
{
    const std::string path = "workspaces/" + workspace.id.toStdString();
    addMember(workspace, {QString::fromLatin1(kMarcoUid), QStringLiteral("Marco Villanueva"),
                          QStringLiteral("marco@harbour.studio"), QStringLiteral("admin"), QStringLiteral("🎧"),
                          QStringLiteral("Heads down on the launch deck")});
    // Unlike the constant join time, the last activity is the moment of seeding, so Marco's
    // presence is fresh when the screen is shown. The document lies under the workspace, so he has
    // a separate one in each.
    documents.commit(backend::CallerContext::system(),
                     {backend::Write::set(backend::DocumentPath::parse(path + "/presence/" + kMarcoUid),
                                          backend::Map{{"id", kMarcoUid},
                                                       {"lastActiveAt", backend::Timestamp::fromMillis(
                                                                            QDateTime::currentMSecsSinceEpoch())}})});
}

// Records the choice under Ana's uid. Seeds call it, and signedInApp runs them before the app
// exists, so the choice is in place when the app starts.
void SignedInBackend::makeActive(const Workspace &workspace)
{
    rememberActiveWorkspaceId(std::string(kSignedInUid), workspace.id.toStdString());
}

// Returns a widget that the caller owns. Deleting it is also what shuts the backend down.
VeltranaApp *signedInApp(const QString &themeName, const std::function<void(SignedInBackend &)> &seed,
                         VeltranaApp::Options options)
{
    // Must come before the widget, as the constructor fills the locator the app draws its services
    // from. The shared pointer lets the lambda below keep the backend alive after this function
    // returns.
    auto services = std::make_shared<SignedInBackend>(themeName);
    if (seed)
        seed(*services);
    auto *app = new VeltranaApp(std::move(options));
    // The session is set last, so the app signs in to data that is already complete.
    rx::runInAction("screenshots", [app] { app->authStore()->session.set(signedInSession()); });
    // The services go with the screen, after its session has ended.
    QObject::connect(app, &QObject::destroyed, [services]() mutable {
        // The signal comes from the QObject destructor, after those of VeltranaApp and QWidget
        // have run. The locator lets go first, while the databases and stores its repositories
        // refer to are still held by services.
        sl().resetForTests();
        services.reset();
    });
    return app;
}

namespace {

// Polls the gate for up to five seconds, handing the event loop up to 50 ms per round so the app
// can make progress. The widget must come from signedInApp, since the cast isn't checked. The
// predicate is a plain function pointer, so callers can pass lambdas without captures.
void untilOutcome(QWidget *widget, bool (*reached)(RootGateOutcome))
{
    auto *app = static_cast<VeltranaApp *>(widget);
    QElapsedTimer waited;
    waited.start();
    while (!reached(app->root()->outcome()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The loop ends on success or on time running out, so the outcome is asked again. A timeout is
    // reported on stderr and the function carries on, which means the caller goes ahead with
    // whatever is showing.
    if (!reached(app->root()->outcome()))
        std::fprintf(stderr, "veltrana-screenshots: the gate did not reach the signed-in pages\n");
    // The outcome can be reached before its page is laid out and painted; these rounds give that
    // pending work time to run.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

void settleScreen()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void untilTheAppShows(QWidget *widget)
{
    untilOutcome(widget, [](RootGateOutcome outcome) { return outcome == RootGateOutcome::app; });
}

// Waits for the gate first, then replaces the current route and lets the new page settle. Without
// a router instance the app stays on the page it opened with.
void showLocation(QWidget *widget, const QString &location)
{
    untilTheAppShows(widget);
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(location);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Accepts the workspace creation page as well as the app. If the gate ends there, untilTheAppShows
// would wait out the full five seconds and print its message.
void untilTheGateSettles(QWidget *widget)
{
    untilOutcome(widget, [](RootGateOutcome outcome) {
        return outcome == RootGateOutcome::app || outcome == RootGateOutcome::createWorkspace;
    });
}

} // namespace veltrana::screenshots
