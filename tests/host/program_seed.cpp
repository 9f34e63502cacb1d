/*
 * Prepares what the host tests need to run the real program: a data folder with a user, a
 * workspace, a channel, a project and a task, a session for that user, and a private home. Seeding
 * comes first, because the sign-in uses the account it creates. The environment and the data
 * folder path both derive from the same temporary home, so a session file placed there lies under
 * the XDG_DATA_HOME the program is given.
 */
#include "tests/host/program_seed.h"

#include "tests/app/journey_fixture.h"

#include "app/data/typed_documents.h"
#include "app/data/models/conversation.h"
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "backend/common/write.h"
#include "backend/engine/accounts/account_service.h"
#include "backend/server/backend_services.h"

#include <QDir>
#include <QFile>

namespace veltrana::test {

// On a failed admin command the seed comes back without its ids, so callers test channelId for
// empty before going on.
ProgramSeed seedProgramWorkspace(const QString &data)
{
    ProgramSeed seed;
    const AdminRun user = runVeltranaAdmin(
        data,
        {QStringLiteral("create-user"), QStringLiteral("--email"), QString::fromLatin1(ProgramSeed::kEmail),
         QStringLiteral("--display-name"), QStringLiteral("Sam Reed")},
        QByteArray(ProgramSeed::kPassword) + '\n');
    if (user.exitCode != 0)
        return seed;
    const AdminRun workspace = runVeltranaAdmin(
        data, {QStringLiteral("create-workspace"), QStringLiteral("--name"), QStringLiteral("Smoke Harbour"),
               QStringLiteral("--owner"), QString::fromLatin1(ProgramSeed::kEmail)});
    if (workspace.exitCode != 0 || workspace.output.isEmpty())
        return seed;
    seed.uid = user.output;
    seed.workspaceId = workspace.output;

    Conversation::ChannelFields fields;
    fields.createdBy = seed.uid;
    fields.memberIds = {seed.uid};
    fields.memberNames.set(seed.uid, QStringLiteral("Sam Reed"));
    fields.name = QString::fromLatin1(ProgramSeed::kChannel);
    fields.workspaceId = seed.workspaceId;
    Conversation channel = Conversation::channel(std::move(fields));
    // Set before the channel is written, since the document path and the returned seed both take
    // this id.
    channel.id = QStringLiteral("smoke-channel");
    seed.channelId = channel.id;
    Project project = Project::initial(seed.workspaceId, QString::fromLatin1(ProgramSeed::kProject), std::nullopt,
                                       0xFF3B82F6, seed.uid);
    seed.projectId = project.id;
    // Built after the project, because the task refers to the project's id and to its first
    // column.
    const ProjectTask task = ProjectTask::initial(seed.workspaceId, project.id, project.columns[0].id, 1024,
                                                  QStringLiteral("Replace the lamp"), seed.uid);
    const std::string workspacePath = "workspaces/" + seed.workspaceId.toStdString();
    // The task's path nests under its project:
    // workspaces/<workspace>/projects/<project>/tasks/<task>.
    seedDocuments(
        data,
        {backend::Write::set(backend::DocumentPath::parse(workspacePath + "/conversations/" + channel.id.toStdString()),
                             documentConverter<Conversation>().write(channel)),
         backend::Write::set(backend::DocumentPath::parse(workspacePath + "/projects/" + project.id.toStdString()),
                             documentConverter<Project>().write(project)),
         backend::Write::set(backend::DocumentPath::parse(workspacePath + "/projects/" + project.id.toStdString() +
                                                          "/tasks/" + task.id.toStdString()),
                             documentConverter<ProjectTask>().write(task))});
    return seed;
}

// Signs in through backend services opened directly on the folder, with no server process. They
// are local, so they are gone on return, before a caller starts a backend on the same folder.
QString refreshTokenOf(const QString &data)
{
    backend::BackendServicesOptions options;
    options.dataFolder = data.toStdString();
    options.publicUrl = "http://127.0.0.1:1";
    backend::BackendServices services(options);
    return QString::fromStdString(
        services.accounts().signInWithPassword(ProgramSeed::kEmail, ProgramSeed::kPassword).refreshToken);
}

QProcessEnvironment programEnvironment(const QTemporaryDir &home)
{
    const QDir homeDir(home.path());
    for (const char *sub : {"config", "share", "cache", "run", "tmp"})
        homeDir.mkpath(QString::fromLatin1(sub));
    // Owner-only (0700), as the XDG base directory specification requires of the runtime folder.
    QFile::setPermissions(homeDir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Starting from the system environment would otherwise pass on the desktop's own session bus,
    // and a program started by a test could meet one already running there. A test that wants a
    // bus inserts its address afterwards.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // An inherited probe would make the program end by itself once the named screen had painted.
    environment.remove(QStringLiteral("VELTRANA_START_PROBE"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), homeDir.filePath(QStringLiteral("share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), homeDir.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("TMPDIR"), homeDir.filePath(QStringLiteral("tmp")));
    return environment;
}

// Has to agree with XDG_DATA_HOME above, which is the home's share folder. It gives the path
// without creating it; the caller does that before writing.
QString programDataFolder(const QTemporaryDir &home)
{
    return QDir(home.path()).filePath(QStringLiteral("share/Veltrana/Veltrana"));
}

} // namespace veltrana::test
