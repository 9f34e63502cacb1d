#pragma once

// Stores against the whole backend in this process (access rules on), on a fake clock:
// Olga owns workspaces, Max joins them by invitation. The store under test sees the
// backend as the user signInAs() chose (its repositories registered in sl); the other user
// acts through repositories of their own. Preferences live in a temporary folder.

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"
#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/notification_settings_repository.h"
#include "app/data/repositories/workspace_repository.h"

#include "lib/async/fake_clock.h"
#include "tests/app/stores/messaging_repositories.h"
#include "tests/support/fake_time.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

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

struct Person
{
    InProcessBackend::Client &client;
    std::shared_ptr<WorkspaceRepository> workspaces;
    MessagingRepositories messaging;
    std::shared_ptr<NotificationRepository> notifications;
    std::shared_ptr<NotificationSettingsRepository> notificationSettings;

    Person(InProcessBackend::Client &c, const std::shared_ptr<spdlog::logger> &logger)
        : client(c), workspaces(std::make_shared<WorkspaceRepository>(*c.database, *c.functions, logger)),
          messaging(c, logger), notifications(std::make_shared<NotificationRepository>(*c.database, logger)),
          notificationSettings(std::make_shared<NotificationSettingsRepository>(*c.database, logger))
    {
    }
    QString uid() const { return QString::fromStdString(client.uid); }
    QString email() const { return QString::fromStdString(client.email); }
};

class StoreBackendTest : public ::testing::Test
{
protected:
    StoreBackendTest()
    {
        sl().resetForTests();
        sl().registerSingleton<spdlog::logger>(log.logger);
        sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
        preferences = std::make_shared<QSettings>(_dir.filePath("prefs.ini"), QSettings::IniFormat);
        sl().registerSingleton<QSettings>(preferences);
    }
    ~StoreBackendTest() override
    {
        sl().resetForTests();
        preferences.reset(); // its last changes reach the file before the folder goes
    }

    // The stores created from now on act as this person.
    void signInAs(Person &person)
    {
        backend.useClient(person.client);
        sl().registerSingleton<WorkspaceRepository>(person.workspaces);
        sl().registerSingleton<NotificationRepository>(person.notifications);
        sl().registerSingleton<NotificationSettingsRepository>(person.notificationSettings);
        person.messaging.registerInSl();
    }

    // A workspace of owner's, created a second after the previous one.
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

    std::optional<backend::Map> stored(const std::string &path) { return backend.stored(path); }

    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    LogCapture log;
    InProcessBackend backend;
    Person olga{backend.client("olga@example.com"), log.logger};
    Person max{backend.client("max@example.com"), log.logger};
    std::shared_ptr<QSettings> preferences;

private:
    QTemporaryDir _dir;
};

} // namespace veltrana::test
