#pragma once

// Stores against the whole backend in this process (access rules and triggers on), on a
// fake clock: the one fixture of the store tests (and of screen tests that bind real
// stores). Ann and Bob have accounts from the start; person() signs in anyone else. Each
// person has every repository the stores fetch from sl, as that person sees the backend;
// actAs() puts one person's in sl (sl is reset first), and the stores created from then on
// act as that person; the others act through their own repositories. No workspace exists
// until a test writes one (writeWorkspace(), or createWorkspace() as its owner would).
// Preferences live in a temporary folder. Stores opened through the helpers are disposed
// at the end; sl is reset last.

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"
#include "app/data/typed_documents.h"
#include "app/data/models/workspace.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/notification_settings_repository.h"
#include "app/data/repositories/presence_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/stores/board_store.h"
#include "app/stores/messages_store.h"
#include "backend/common/errors.h"
#include "backend/engine/triggers/triggered_store.h"
#include "lib/async/fake_clock.h"
#include "tests/app/stores/store_test_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <spdlog/logger.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace veltrana::test {

// The message of a VeltranaException, or the text form of any other failure.
inline std::string failureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
    }
    return "?";
}

// The repositories the conversation-side stores use, over one database.
struct MessagingRepositories
{
    std::shared_ptr<ConversationRepository> conversations;
    std::shared_ptr<MessageRepository> messages;
    std::shared_ptr<WorkspacePreferencesRepository> preferences;
    std::shared_ptr<ReadStateRepository> reads;
    std::shared_ptr<PresenceRepository> presence;
    std::shared_ptr<TypingRepository> typing;
    std::shared_ptr<ScheduledMessageRepository> scheduled;
    std::shared_ptr<ConversationAssetRepository> assets;

    MessagingRepositories(backend::Database &db, const std::shared_ptr<spdlog::logger> &logger)
        : conversations(std::make_shared<ConversationRepository>(db, logger)),
          messages(std::make_shared<MessageRepository>(db, logger)),
          preferences(std::make_shared<WorkspacePreferencesRepository>(db, logger)),
          reads(std::make_shared<ReadStateRepository>(db, logger)),
          presence(std::make_shared<PresenceRepository>(db, logger)),
          typing(std::make_shared<TypingRepository>(db, logger)),
          scheduled(std::make_shared<ScheduledMessageRepository>(db, logger)),
          assets(std::make_shared<ConversationAssetRepository>(db, logger))
    {
    }

    void registerInSl() const
    {
        sl().registerSingleton<ConversationRepository>(conversations);
        sl().registerSingleton<MessageRepository>(messages);
        sl().registerSingleton<WorkspacePreferencesRepository>(preferences);
        sl().registerSingleton<ReadStateRepository>(reads);
        sl().registerSingleton<PresenceRepository>(presence);
        sl().registerSingleton<TypingRepository>(typing);
        sl().registerSingleton<ScheduledMessageRepository>(scheduled);
        sl().registerSingleton<ConversationAssetRepository>(assets);
    }
};

// A signed-in user and every repository the stores use, as that user sees the backend
// (through the user's own database, or one standing in front of it).
struct Person
{
    InProcessBackend::Client &client;
    std::shared_ptr<WorkspaceRepository> workspaces;
    MessagingRepositories messaging;
    std::shared_ptr<NotificationRepository> notifications;
    std::shared_ptr<NotificationSettingsRepository> notificationSettings;
    std::shared_ptr<ProjectRepository> projects;
    std::shared_ptr<TaskRepository> tasks;
    std::shared_ptr<MyTasksRepository> myTasks;

    Person(InProcessBackend::Client &c, backend::Database &db, const std::shared_ptr<spdlog::logger> &logger)
        : client(c), workspaces(std::make_shared<WorkspaceRepository>(db, *c.functions, logger)),
          messaging(db, logger), notifications(std::make_shared<NotificationRepository>(db, logger)),
          notificationSettings(std::make_shared<NotificationSettingsRepository>(db, logger)),
          projects(std::make_shared<ProjectRepository>(db, logger)),
          tasks(std::make_shared<TaskRepository>(db, *c.auth, logger)),
          myTasks(std::make_shared<MyTasksRepository>(db, logger))
    {
    }
    QString uid() const { return QString::fromStdString(client.uid); }
    QString email() const { return QString::fromStdString(client.email); }
    // The roster label: the part of the address before the "@", capitalised.
    std::string label() const
    {
        std::string label = client.email.substr(0, client.email.find('@'));
        if (!label.empty())
            label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
        return label;
    }
};

struct StoreFixtureOptions
{
    // fake: the App's timers run on the fake clock (they fire when the test advances it);
    // real: they run on the event loop while "now" stays fake.
    enum class Timers { fake, real } timers = Timers::fake;
    // Workspace "w1" ("Acme") of Ann (owner) and Bob from the start, the stores acting as Ann.
    bool acme = false;
    // Workspaces "w1" of Ann (owner), Bob and Cy, and "w2" of Ann and Bob, from the start (Eve
    // has an account and belongs to neither), the stores acting as Ann.
    bool twoTeams = false;
};

class StoreFixture
{
public:
    using Options = StoreFixtureOptions;
    using Timers = StoreFixtureOptions::Timers;

    explicit StoreFixture(Options options = {})
        : time(clock, options.timers == Timers::fake ? static_cast<async::TimerSource &>(clock) : async::timers())
    {
        preferences = std::make_shared<QSettings>(_dir.filePath("prefs.ini"), QSettings::IniFormat);
        if (options.acme) {
            writeWorkspace("w1", "Acme", {&ann, &bob});
            actAs(ann);
        }
        if (options.twoTeams) {
            Person &cy = person("cy@example.com");
            person("eve@example.com");
            writeWorkspace("w1", "w1", {&ann, &bob, &cy});
            writeWorkspace("w2", "w2", {&ann, &bob});
            actAs(ann);
        }
        static_cast<backend::TriggeredDocumentStore &>(backend.serverStore())
            .addHook("refused writes", [this](backend::BatchEditor &batch) {
                if (!_refuse)
                    return;
                for (std::size_t i = 0; i < batch.writerCount(); ++i)
                    if (_refuse(batch.writes()[i]))
                        throw backend::BackendError(backend::ErrorCode::Unavailable, "refused by the test");
            });
    }
    ~StoreFixture()
    {
        for (auto &store : _messageStores)
            await(store->dispose());
        for (auto &store : _boards)
            await(store->dispose());
        sl().resetForTests();
        preferences.reset(); // its last changes reach the file before the folder goes
    }
    StoreFixture(const StoreFixture &) = delete;
    StoreFixture &operator=(const StoreFixture &) = delete;

    // The person with this e-mail, signed in (the account is made on the first call).
    Person &person(const std::string &email)
    {
        auto &slot = _people[email];
        if (!slot) {
            auto &client = backend.client(email);
            slot = std::make_unique<Person>(client, *client.database, log.logger);
        }
        return *slot;
    }

    // The stores created from now on act as this person: sl is reset and holds the
    // logger, the platform service, the preferences (unless the test dropped them), the
    // person's backend clients and repositories. With `through`: the repositories read and write through that database
    // (one standing in front of the person's own).
    void actAs(Person &who)
    {
        sl().resetForTests();
        sl().registerSingleton<spdlog::logger>(log.logger);
        sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
        if (preferences)
            sl().registerSingleton<QSettings>(preferences);
        backend.useClient(who.client);
        sl().registerSingleton<WorkspaceRepository>(who.workspaces);
        sl().registerSingleton<NotificationRepository>(who.notifications);
        sl().registerSingleton<NotificationSettingsRepository>(who.notificationSettings);
        sl().registerSingleton<ProjectRepository>(who.projects);
        sl().registerSingleton<TaskRepository>(who.tasks);
        sl().registerSingleton<MyTasksRepository>(who.myTasks);
        who.messaging.registerInSl();
        _acting = &who;
    }
    void actAs(Person &who, backend::Database &through)
    {
        _fronted.push_back(std::make_unique<Person>(who.client, through, log.logger));
        actAs(*_fronted.back());
        _acting = &who;
    }

    // Writes the workspace as the server would: the first member owns it, the others are
    // members, each listed with their roster label and e-mail. The record as written.
    Workspace writeWorkspace(const QString &id, const QString &name, const std::vector<Person *> &members)
    {
        InProcessBackend::WorkspaceSeed seed{id.toStdString(), name.toStdString(), {}};
        Workspace &workspace = _workspaces[id];
        workspace = Workspace{};
        workspace.id = id;
        workspace.name = name;
        workspace.ownerId = members.front()->uid();
        for (const Person *m : members) {
            const bool owner = m == members.front();
            WorkspaceMember member;
            member.uid = m->uid();
            member.role = owner ? WorkspaceRole::owner : WorkspaceRole::member;
            member.displayName = QString::fromStdString(m->label());
            member.email = m->email();
            workspace.memberIds.append(m->uid());
            workspace.members.set(m->uid(), member);
            seed.members.push_back({m->client.uid, owner ? "owner" : "member", m->label(), m->client.email});
        }
        backend.writeWorkspace(seed);
        return workspace;
    }
    // A workspace as writeWorkspace() wrote it.
    const Workspace &workspace(const QString &id) const { return _workspaces.at(id); }

    // A workspace of owner's, created through the owner's repository a second after the
    // previous step.
    Workspace createWorkspace(Person &owner, const QString &name)
    {
        clock.advance(1s);
        Workspace workspace = Workspace::initial(owner.uid());
        workspace.name = name;
        await(owner.workspaces->createWorkspace(workspace));
        return workspace;
    }

    WorkspaceInvite inviteFor(const Workspace &workspace, const Person &invitee, const Person &by)
    {
        clock.advance(1s);
        WorkspaceInvite invite;
        invite.workspaceId = workspace.id;
        invite.workspaceName = workspace.name;
        invite.email = WorkspaceInvite::normalizeEmail(invitee.email());
        invite.id = WorkspaceInvite::buildId(workspace.id, invitee.email());
        invite.invitedByUid = by.uid();
        invite.createdAt = nowForRecord();
        return invite;
    }

    WorkspaceInvite sendInvite(const Workspace &workspace, const Person &invitee, Person &by)
    {
        const WorkspaceInvite invite = inviteFor(workspace, invitee, by);
        await(by.workspaces->createInvite(invite));
        return invite;
    }

    // who joins workspace by an invitation its owner sends.
    void join(const Workspace &workspace, Person &who, Person &owner)
    {
        const WorkspaceInvite invite = sendInvite(workspace, who, owner);
        WorkspaceMember entry;
        entry.uid = who.uid();
        entry.email = who.email();
        entry.joinedAt = nowForRecord();
        await(who.workspaces->acceptInvite(invite, entry));
    }

    // --- the server's side

    // The data of the document as stored (read without access rules), or none.
    std::optional<backend::Map> stored(const std::string &path) { return backend.stored(path); }
    void serverCommit(std::vector<backend::Write> writes)
    {
        backend.serverStore().commit(backend::CallerContext::system(), std::move(writes));
    }
    void serverWrite(const std::string &path, backend::Map data)
    {
        serverCommit({backend::Write::set(backend::DocumentPath::parse(path), std::move(data))});
    }
    // From now on the backend fails every batch with a write for which refuse answers
    // true (as an unreachable backend would); an empty function accepts everything again.
    void refuseWrites(std::function<bool(const backend::Write &)> refuse) { _refuse = std::move(refuse); }
    // Whether the write is to the document of that task or that project.
    static bool writesTo(const backend::Write &write, const QString &id) { return write.path.id() == id.toStdString(); }

    // The fake clock's time, as the App stamps it.
    QDateTime fakeNow() const { return nowForRecord(); }

    // --- conversations and messages

    // A channel written by its first member (members named by their e-mail), created a
    // second after the previous step.
    Conversation channel(const QString &name, bool isPrivate, const std::vector<Person *> &members,
                         const QString &workspaceId = "w1")
    {
        clock.advance(1s);
        Conversation::ChannelFields fields;
        fields.createdBy = members.front()->uid();
        fields.isPrivate = isPrivate;
        for (const Person *m : members) {
            fields.memberIds.append(m->uid());
            fields.memberNames.set(m->uid(), m->email());
        }
        fields.name = name;
        fields.workspaceId = workspaceId;
        const Conversation c = Conversation::channel(std::move(fields));
        await(members.front()->messaging.conversations->createConversation(c));
        return c;
    }

    // A channel of Bob's in "w1" with Bob and Ann as members, by their first names, at
    // the clock's time.
    Conversation newChannel(const QString &name, bool isPrivate = true)
    {
        Conversation::ChannelFields fields;
        fields.createdBy = bob.uid();
        fields.isPrivate = isPrivate;
        fields.memberIds = {bob.uid(), ann.uid()};
        fields.memberNames.set(bob.uid(), QStringLiteral("Bob"));
        fields.memberNames.set(ann.uid(), QStringLiteral("Ann"));
        fields.name = name;
        fields.workspaceId = QStringLiteral("w1");
        const Conversation channel = Conversation::channel(std::move(fields));
        await(bob.messaging.conversations->createConversation(channel));
        return channel;
    }

    // A text message from sender (named by e-mail), sent a second after the previous step.
    Message send(Person &sender, const Conversation &c, const QString &text)
    {
        clock.advance(1s);
        Message m;
        m.id = newRecordId();
        m.conversationId = c.id;
        m.workspaceId = c.workspaceId;
        m.senderId = sender.uid();
        m.senderName = sender.email();
        m.content = TextMessageContent{text, {}, {}};
        m.createdAt = nowForRecord();
        await(sender.messaging.messages->sendMessage(m));
        return m;
    }

    // A message of Bob's, created `offset` ms after kStart.
    Message bobMessage(const Conversation &c, const QString &id, MessageContent content, qint64 offset = 0) const
    {
        Message m;
        m.id = id;
        m.conversationId = c.id;
        m.workspaceId = c.workspaceId;
        m.senderId = bob.uid();
        m.senderName = QStringLiteral("Bob");
        m.content = std::move(content);
        m.createdAt = kStart.addMSecs(offset);
        return m;
    }
    // Bob sends the message (a named copy: the send keeps it across its waits).
    void sendAsBob(const Message &message)
    {
        const Message copy = message;
        await(bob.messaging.messages->sendMessage(copy));
    }
    static MessageContent text(const QString &body) { return TextMessageContent{body, {}, {}}; }

    // `count` text messages "m0".."m<count-1>" of Bob's, one millisecond apart (m0 oldest),
    // written by the server in batches, as an import would.
    void seedMessages(const Conversation &c, int count, const QString &prefix = QStringLiteral("m"))
    {
        const auto converter = documentConverter<Message>();
        std::vector<backend::Write> writes;
        for (int i = 0; i < count; ++i) {
            const Message m = bobMessage(c, prefix + QString::number(i), text(QStringLiteral("message %1").arg(i)), i);
            writes.push_back(backend::Write::set(backend::DocumentPath::parse(path(c, "messages/" + m.id.toStdString())),
                                                 converter.write(m)));
            if (writes.size() == 50 || i + 1 == count)
                serverCommit(std::exchange(writes, {}));
        }
    }

    // A messages store of the acting person's, bound to the conversation in "w1" (not
    // waiting for anything).
    std::shared_ptr<MessagesStore> open(const Conversation &c, std::optional<Conversation> initial = std::nullopt)
    {
        auto store = MessagesStore::create();
        _messageStores.push_back(store);
        store->listen(QStringLiteral("w1"), c.id, std::move(initial), _acting->uid());
        return store;
    }

    // The same, once its window holds `expected` messages.
    std::shared_ptr<MessagesStore> openLoaded(const Conversation &c, std::size_t expected)
    {
        auto store = open(c);
        EXPECT_TRUE(waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == expected; }))
            << store->toString();
        return store;
    }

    template<typename List>
    static QStringList ids(const List &list)
    {
        QStringList out;
        for (const Message &m : list)
            out << m.id;
        return out;
    }
    // Waits until the window holds a message for which `is` answers true; returns it.
    static std::optional<Message> waitForMessage(const MessagesStore &store, const std::function<bool(const Message &)> &is)
    {
        std::optional<Message> found;
        waitUntil([&] {
            for (const Message &m : store.messages.peek())
                if (is(m)) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }

    // The path of the conversation in "w1", or of a document below it.
    static std::string path(const Conversation &c, const std::string &rest = {})
    {
        return "workspaces/w1/conversations/" + c.id.toStdString() + (rest.empty() ? "" : "/" + rest);
    }

    static inline const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

    // --- boards in "w1", made by the acting person

    Project newProject(const QString &name, int columns = 3)
    {
        Project project = Project::initial("w1", name, std::nullopt, 0xFF336699, _acting->uid());
        project.createdAt = kStart.addMSecs(++_created);
        while (project.columns.size() > columns)
            project.columns.removeLast();
        await(sl().get<ProjectRepository>().createProject(project));
        return project;
    }
    ProjectTask newTask(const Project &board, int column, double order, const QString &title)
    {
        ProjectTask task = ProjectTask::initial("w1", board.id, board.columns[column].id, order, title, _acting->uid());
        task.createdAt = kStart.addMSecs(++_created);
        await(sl().get<TaskRepository>().createTask(task));
        return task;
    }
    std::optional<ProjectTask> storedTask(const ProjectTask &task)
    {
        return await(sl().get<TaskRepository>().fetchTask(task.workspaceId, task.projectId, task.id));
    }

    // A board store bound to the board, once its project and `expectedTasks` tasks are in.
    std::shared_ptr<BoardStore> openBoard(const Project &board, std::size_t expectedTasks)
    {
        auto store = BoardStore::create();
        _boards.push_back(store);
        store->listen("w1", board.id);
        EXPECT_TRUE(waitUntil([&] {
            return !store->loading.peek() && store->project.peek() && store->tasks.peek().size() == expectedTasks;
        })) << store->toString();
        return store;
    }

private:
    QTemporaryDir _dir; // outlives the preferences

public:
    RegisteredLogCapture log; // registers the logger in sl
    async::FakeClock clock;
    async::ScopedTimeOverride time;
    InProcessBackend backend;
    std::shared_ptr<QSettings> preferences;

private:
    std::map<std::string, std::unique_ptr<Person>> _people;
    std::vector<std::unique_ptr<Person>> _fronted;

public:
    Person &ann = person("ann@example.com");
    Person &bob = person("bob@example.com");

private:
    Person *_acting = &ann;
    std::map<QString, Workspace> _workspaces;
    std::function<bool(const backend::Write &)> _refuse;
    qint64 _created = 0;
    std::vector<std::shared_ptr<MessagesStore>> _messageStores;
    std::vector<std::shared_ptr<BoardStore>> _boards;
};

} // namespace veltrana::test
