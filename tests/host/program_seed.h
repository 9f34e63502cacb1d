#pragma once

// What the tests of the real program share: a backend data folder made as the operator makes
// it (veltrana-admin: a user with a password and a workspace he owns) with a channel and a
// project holding one task, and a home folder of the program's own.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace veltrana::test {

struct ProgramSeed
{
    static constexpr const char *kEmail = "sam@example.com";
    static constexpr const char *kPassword = "correct horse battery";
    static constexpr const char *kChannel = "tide-watch";
    static constexpr const char *kProject = "Lighthouse Repairs";

    QString uid;
    QString workspaceId;
    QString channelId;
    QString projectId;
};

// Seeds `data` as above; empty ids when veltrana-admin failed.
ProgramSeed seedProgramWorkspace(const QString &data);

// A signed-in session of the seeded user, as the program keeps it between starts.
QString refreshTokenOf(const QString &data);

// A home of the program's own below `home` (settings, data, caches, runtime folder): the
// program's environment with it, without a session bus.
QProcessEnvironment programEnvironment(const QTemporaryDir &home);

// Where the program keeps its session in that home.
QString programDataFolder(const QTemporaryDir &home);

} // namespace veltrana::test
