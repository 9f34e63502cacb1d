// The application widget with someone signed in who has a workspace: the session's stores
// live over a document store in memory (no server), holding that one workspace. Over it, the
// member profile sheet of a teammate with a status.

#include "screenshot_registry.h"

#include "app/auth/auth_session.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/records/record.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/notification_settings_repository.h"
#include "app/data/repositories/presence_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/profile/member_profile_sheet.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/stores/auth_store.h"

#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/sqlite_store.h"
#include "lib/rx/action.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace veltrana::screenshots {

namespace {

constexpr const char *kSignedInUid = "ana";
constexpr const char *kTeammateUid = "marco";

// No function is called while the root is shown.
class NoFunctions final : public backend::Functions
{
public:
    const std::string &region() const override { return _region; }
    QCoro::Task<backend::Value> call(std::string name, backend::Value, backend::HttpsCallableOptions) override
    {
        throw std::runtime_error("no function " + name + " here");
        co_return backend::Value();
    }

private:
    std::string _region = "us-central1";
};

// What the session's stores read, registered in sl() while the screen lives.
struct SignedInBackend
{
    QTemporaryDir folder;
    backend::SqliteDocumentStore documents{backend::SqliteDocumentStore::Options{}};
    std::shared_ptr<backend::InProcessDatabase> database = std::make_shared<backend::InProcessDatabase>(
        documents, backend::CallerContext{kSignedInUid, {}, false, "ana.reyes@example.com", true});
    std::shared_ptr<NoFunctions> functions = std::make_shared<NoFunctions>();

    // The repositories made of the document database and the logger alone.
    template<typename... R>
    void registerOverDatabase(const std::shared_ptr<spdlog::logger> &logger)
    {
        (sl().registerSingleton<R>(std::make_shared<R>(*database, logger)), ...);
    }

    explicit SignedInBackend(const QString &themeName)
    {
        auto logger = sharedLogger();
        auto preferences =
            std::make_shared<QSettings>(folder.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        preferences->setValue(QStringLiteral("appTheme"), themeName);
        sl().registerSingleton<QSettings>(preferences);
        sl().registerSingleton<backend::Database>(database);
        sl().registerSingleton<backend::Functions>(functions);
        auto workspaces = std::make_shared<WorkspaceRepository>(*database, *functions, logger);
        sl().registerSingleton<WorkspaceRepository>(workspaces);
        registerOverDatabase<ConversationRepository, MessageRepository, TypingRepository, ScheduledMessageRepository,
                             ReadStateRepository, NotificationRepository, NotificationSettingsRepository,
                             WorkspacePreferencesRepository, ConversationAssetRepository, PresenceRepository,
                             ProjectRepository, MyTasksRepository>(logger);

        Workspace workspace = Workspace::initial(QString::fromLatin1(kSignedInUid));
        workspace.name = QStringLiteral("Harbour Studio");
        auto creating = workspaces->createWorkspace(workspace);
        QCoro::waitFor(creating);
        // A teammate with a status, who joined in March 2024, active a moment ago.
        const std::string path = "workspaces/" + workspace.id.toStdString();
        documents.commit(backend::CallerContext::system(),
                         {backend::Write::update(backend::DocumentPath::parse(path),
                                                 {backend::FieldChange::set(
                                                      backend::FieldPath({"members", kTeammateUid}),
                                                   backend::Map{{"uid", kTeammateUid},
                                                                {"role", "admin"},
                                                                {"displayName", "Marco Villanueva"},
                                                                {"email", "marco@harbour.studio"},
                                                                {"status", backend::Map{{"emoji", "🎧"},
                                                                                        {"text", "Heads down on the launch deck"},
                                                                                        {"expiresAt", {}}}},
                                                                {"joinedAt", backend::Timestamp::fromMillis(1'709'812'800'000)}}),
                                                  backend::FieldChange::set(backend::FieldPath({"memberIds"}),
                                                   backend::Array{kSignedInUid, kTeammateUid})})});
        documents.commit(backend::CallerContext::system(),
                         {backend::Write::set(backend::DocumentPath::parse(path + "/presence/" + kTeammateUid),
                                              backend::Map{{"id", kTeammateUid},
                                                           {"lastActiveAt", backend::Timestamp::fromMillis(
                                                                                QDateTime::currentMSecsSinceEpoch())}})});
    }
};

AuthSession signedInSession()
{
    AuthSession session;
    session.uid = QString::fromLatin1(kSignedInUid);
    session.token = QStringLiteral("token");
    session.startedAt = nowForRecord();
    session.freshlyResolvedAt = nowForRecord();
    UserAccount account;
    account.id = *session.uid;
    account.email = QStringLiteral("ana.reyes@example.com");
    session.user = account;
    return session;
}

QWidget *signedInRoot(const Context &context)
{
    auto services = std::make_shared<SignedInBackend>(context.themeName);
    auto *app = new VeltranaApp;
    rx::runInAction("screenshots", [app] { app->authStore()->session.set(signedInSession()); });
    // The services go with the screen, after its session has ended.
    QObject::connect(app, &QObject::destroyed, [services]() mutable {
        sl().resetForTests();
        services.reset();
    });
    return app;
}

// Waits (at most 5 s) for the gate to show the application.
void untilTheAppShows(QWidget *widget, const Context &)
{
    auto *app = static_cast<VeltranaApp *>(widget);
    QElapsedTimer waited;
    waited.start();
    while (app->root()->outcome() != RootGateOutcome::app && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (app->root()->outcome() != RootGateOutcome::app)
        std::fprintf(stderr, "veltrana-screenshots: signed-in-root: the gate did not reach the application\n");
}

// The teammate's profile sheet in a panel of readable width over the signed-in page.
QWidget *memberProfile(const Context &context)
{
    auto services = std::make_shared<SignedInBackend>(context.themeName);
    auto *app = new VeltranaApp(VeltranaApp::Options{
        .content =
            [] {
                auto *page = new QWidget;
                page->setObjectName(QStringLiteral("profile-page"));
                return page;
            },
        .createWorkspace = {},
        .workspaces = {}});
    rx::runInAction("screenshots", [app] { app->authStore()->session.set(signedInSession()); });
    QObject::connect(app, &QObject::destroyed, [services]() mutable {
        sl().resetForTests();
        services.reset();
    });
    return app;
}

// Once the application shows, the sheet in the shell's overlay.
void openTheSheet(QWidget *widget, const Context &context)
{
    untilTheAppShows(widget, context);
    auto *app = static_cast<VeltranaApp *>(widget);
    QWidget *page = app->root()->currentPage();
    auto *sheet = new MemberProfileSheet(page, QString::fromLatin1(kTeammateUid));
    QElapsedTimer waited;
    waited.start();
    while (!sheet->showsMember() && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ModalOverlay::show(page, sheet, ModalOptions{.kind = ModalKind::sheet, .accessibleName = QStringLiteral("Member profile")});
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("signed-in-root"), signedInRoot, untilTheAppShows});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("member-profile-sheet"), memberProfile, openTheSheet});

} // namespace veltrana::screenshots
