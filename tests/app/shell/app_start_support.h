#pragma once

// Starting the App in a test: its clients over an in-process backend, files in a temporary
// folder, no sound and no keychain; and a whole started App (every service registered by
// the dependency manager) on a fake clock.

#include "tests/app/auth/auth_test_support.h"
#include "tests/app/ui/widget_test_support.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/startup/veltrana_dependency_manager.h"
#include "app/stores/auth_store.h"
#include "app/ui/media/media_service.h"

#include "lib/async/spawn.h"

#include <QSettings>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace veltrana::test {

// The Storage the App sees; while `holdUploads`, an upload waits in `held` for the test,
// which reports progress or a failure on its state, or lets it through (release). A cancelled
// held upload fails as "cancelled" and keeps its cancel mark.
class HeldStorage final : public backend::Storage
{
public:
    struct Held
    {
        backend::StorageReference ref;
        std::filesystem::path file;
        backend::SettableMetadata metadata;
        std::shared_ptr<backend::detail::UploadState> state;
        async::Subscription forwarding;
    };

    explicit HeldStorage(backend::Storage &inner) : _inner(inner) {}

    backend::UploadTask putFile(const backend::StorageReference &ref, std::filesystem::path file,
                                backend::SettableMetadata metadata = {}) override
    {
        if (!holdUploads)
            return _inner.putFile(ref, std::move(file), std::move(metadata));
        auto state = std::make_shared<backend::detail::UploadState>();
        state->latest.ref = ref;
        std::weak_ptr<backend::detail::UploadState> weak = state;
        state->abortTransfer = [weak] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (const auto cancelled = weak.lock(); cancelled && !cancelled->finished)
                        cancelled->fail(std::make_exception_ptr(
                            backend::BackendError(backend::ErrorCode::Cancelled, "The upload was cancelled.")));
                },
                Qt::QueuedConnection);
        };
        held.push_back(std::make_unique<Held>(Held{ref, std::move(file), std::move(metadata), state, {}}));
        return backend::UploadTask(state);
    }
    QCoro::Task<std::string> downloadUrl(const backend::StorageReference &ref) override
    {
        return _inner.downloadUrl(ref);
    }
    QCoro::Task<> deleteObject(const backend::StorageReference &ref) override { return _inner.deleteObject(ref); }

    // Stores the held upload for real; its progress and outcome reach the App's task.
    void release(Held &upload)
    {
        const auto state = upload.state;
        const backend::UploadTask task = _inner.putFile(upload.ref, upload.file, upload.metadata);
        upload.forwarding = task.snapshotEvents().listen(
            [state](const backend::TaskSnapshot &snapshot) {
                if (snapshot.state == backend::TaskSnapshot::State::Success)
                    state->succeed(snapshot);
                else
                    state->progress(snapshot);
            },
            [state](std::exception_ptr error) { state->fail(error); }, [] {});
    }

    bool holdUploads = false;
    std::vector<std::unique_ptr<Held>> held;

private:
    backend::Storage &_inner;
};

// The App's clients over the in-process backend, with its uploads going through a
// HeldStorage.
class InProcessAppClients final : public BackendClients
{
public:
    InProcessAppClients(InProcessBackend &backend, const std::filesystem::path &folder)
        : inner(backend, folder), heldStorage(inner.inProcessStorage)
    {
    }
    QString description() const override { return inner.description(); }
    QCoro::Task<bool> start(std::chrono::milliseconds timeout) override { return inner.start(timeout); }
    backend::Database &database() override { return inner.database(); }
    backend::Auth &auth() override { return inner.auth(); }
    backend::Functions &functions() override { return inner.functions(); }
    backend::Storage &storage() override { return heldStorage; }
    backend::Messaging &messaging() override { return inner.messaging(); }
    backend::Analytics &analytics() override { return inner.analytics(); }

    InProcessBackendClients inner;
    HeldStorage heldStorage;
};

// The App's clients over an in-process backend while it lives (else the remote ones).
struct InProcessClients
{
    InProcessClients()
    {
        installBackendClientsForTests([this](const std::filesystem::path &folder) {
            auto made = std::make_unique<InProcessAppClients>(backend, folder);
            app = &made->inner;
            storage = &made->heldStorage;
            return made;
        });
    }
    ~InProcessClients() { installBackendClientsForTests({}); }
    InProcessBackend backend;
    InProcessBackendClients *app = nullptr; // the clients the App opened last
    HeldStorage *storage = nullptr;         // their file store
};

// Answers the App's file pickers: the paths queued, in order, else nothing (as if the user
// cancelled). One for the whole program; the App started last uses it.
class ScriptedMediaPicker final : public MediaPicker
{
public:
    static const std::shared_ptr<ScriptedMediaPicker> &instance()
    {
        static const auto picker = std::make_shared<ScriptedMediaPicker>();
        return picker;
    }
    QCoro::Task<QStringList> pick(Kind) override
    {
        if (answers.empty())
            co_return QStringList{};
        QStringList answer = answers.front();
        answers.pop_front();
        co_return answer;
    }
    std::deque<QStringList> answers;
};

// What a test start replaces: files in a temporary folder, no sound, no keychain, scripted
// file pickers.
inline VeltranaDependencyManager::Options testOptions(const QTemporaryDir &dir)
{
    VeltranaDependencyManager::Options options;
    options.dataFolder = dir.filePath(QStringLiteral("data")).toStdString();
    options.preferences = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    options.audioService = [] { return std::make_shared<RecordingAudioService>(); };
    options.secureKeyStore = [] { return std::make_shared<MemoryKeyStore>(); };
    options.mediaPicker = [] {
        ScriptedMediaPicker::instance()->answers.clear();
        return ScriptedMediaPicker::instance();
    };
    return options;
}

// The App's services started as the start-up starts them, over an in-process backend, on a
// fake clock; errors escaping detached work are kept in `uncaught`.
class StartedServices
{
public:
    StartedServices()
    {
        async::setErrorSink([this](std::exception_ptr error, const std::string &context) {
            uncaught.push_back(context + ": " + async::describeException(error));
        });
        manager = std::make_unique<VeltranaDependencyManager>(testOptions(dir));
        drive(clock, manager->init());
    }
    ~StartedServices()
    {
        flushEvents();
        manager.reset();
        sl().resetForTests();
        flushEvents();
        async::setErrorSink({});
    }
    StartedServices(const StartedServices &) = delete;
    StartedServices &operator=(const StartedServices &) = delete;

    InProcessBackend &backend() { return clients.backend; }

    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    QTemporaryDir dir;
    InProcessClients clients;
    std::unique_ptr<VeltranaDependencyManager> manager;
    std::vector<std::string> uncaught;
};

// A user of the App acting through clients of their own (as from another device, or another
// member of the team).
struct AppUserElsewhere
{
    InProcessBackend::Client &client;
    WorkspaceRepository workspaces;
    ConversationRepository conversations;
    ProjectRepository projects;
    TaskRepository tasks;

    AppUserElsewhere(InProcessBackend &backend, const std::string &email)
        : client(backend.client(email)), workspaces(*client.database, *client.functions, sharedLogger()),
          conversations(*client.database, sharedLogger()), projects(*client.database, sharedLogger()),
          tasks(*client.database, *client.auth, sharedLogger())
    {
    }

    QString email() const { return QString::fromStdString(client.email); }
    QString uid() const { return QString::fromStdString(client.uid); }

    // A workspace of the user's, created a second after the previous step.
    Workspace createWorkspace(async::FakeClock &clock, const QString &name)
    {
        test::advance(clock, std::chrono::seconds(1));
        Workspace workspace = Workspace::initial(uid());
        workspace.name = name;
        test::drive(clock, workspaces.createWorkspace(workspace));
        return workspace;
    }

    // A channel; with other members and a last message of this user's, unread for them.
    Conversation createChannel(async::FakeClock &clock, const Workspace &workspace, const QString &name,
                               const QList<QString> &others = {})
    {
        Conversation::ChannelFields fields;
        fields.createdBy = uid();
        fields.memberIds.append(fields.createdBy);
        fields.memberIds.append(others);
        fields.name = name;
        fields.workspaceId = workspace.id;
        Conversation channel = Conversation::channel(std::move(fields));
        if (!others.isEmpty()) {
            channel.lastMessageAt = QDateTime::currentDateTimeUtc();
            channel.lastMessageSenderId = uid();
            channel.lastMessagePreview = QStringLiteral("Hello");
        }
        test::drive(clock, conversations.createConversation(channel));
        return channel;
    }

    WorkspaceInvite invite(async::FakeClock &clock, const Workspace &workspace, const QString &email)
    {
        WorkspaceInvite invite;
        invite.id = WorkspaceInvite::buildId(workspace.id, email);
        invite.workspaceId = workspace.id;
        invite.workspaceName = workspace.name;
        invite.email = email;
        invite.invitedByUid = uid();
        invite.invitedByName = QStringLiteral("Ann");
        invite.createdAt = QDateTime::currentDateTimeUtc();
        test::drive(clock, workspaces.createInvite(invite));
        return invite;
    }

    // Joins the owner's workspace on an invitation of theirs, as the invited person does.
    void joinOnInvitation(async::FakeClock &clock, AppUserElsewhere &owner, const Workspace &workspace)
    {
        const WorkspaceInvite invitation = owner.invite(clock, workspace, email());
        WorkspaceMember member;
        member.uid = uid();
        member.email = email();
        member.role = WorkspaceRole::member;
        test::drive(clock, workspaces.acceptInvite(invitation, member));
    }

    // A project, created a second after the previous step.
    Project createProject(async::FakeClock &clock, const Workspace &workspace, const QString &name,
                          bool withColumns = true)
    {
        test::advance(clock, std::chrono::seconds(1));
        Project project = Project::initial(workspace.id, name, std::nullopt, 0xFF5C6BC0, uid());
        if (!withColumns)
            project.columns.clear();
        test::drive(clock, projects.createProject(project));
        return project;
    }

    // A task of the project in the column at the order, changed by `shape` before it is written.
    ProjectTask createTask(async::FakeClock &clock, const Project &project, int column, double order,
                           const QString &title, const std::function<void(ProjectTask &)> &shape = {})
    {
        ProjectTask task = ProjectTask::initial(project.workspaceId, project.id, project.columns[column].id, order,
                                                title, uid());
        if (shape)
            shape(task);
        test::drive(clock, tasks.createTask(task));
        return task;
    }
};

// Moves the clock on until the gate shows outcome (at most 10 s of it).
inline bool reachOutcome(VeltranaApp &app, async::FakeClock &clock, RootGateOutcome outcome)
{
    for (int i = 0; i < 100 && app.root()->outcome() != outcome; ++i)
        test::advance(clock, std::chrono::milliseconds(100));
    return app.root()->outcome() == outcome;
}

inline void signInThroughTheStore(VeltranaApp &app, async::FakeClock &clock, const AppUserElsewhere &user)
{
    test::drive(clock, app.authStore()->attemptPasswordSignIn(user.email(), QString::fromLatin1(kTestPassword)));
}

} // namespace veltrana::test
