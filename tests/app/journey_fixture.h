#pragma once

// The loopback journeys' one fixture: a temporary home; one cast of users (Ann and Ben, both
// with kJourneyPassword and a verified address), optionally in one seeded workspace; the
// veltrana-backend process over the home's data folder (tools/harness); and the App as a
// person starts it, in a window, talking to that backend, its files and settings in the home.
//
// However the test ends, the fixture takes things down in this order: the App, then the
// services it left in sl() (its local database among them) while the backend still answers,
// then the backend, then the home.
//
// Thread rules: main thread only; the waits run the event loop.

#ifndef Q_MOC_RUN
#include "backend/common/write.h"
#endif

#include "tools/harness/backend_process.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrana {
class VeltranaApp;
}

namespace veltrana::test {

class ScopedEnvironment;

inline constexpr const char *kJourneyPassword = "correct horse";

struct JourneyUser
{
    const char *email;
    const char *name;
};
inline constexpr JourneyUser kAnn{"ann@example.com", "Ann"};
inline constexpr JourneyUser kBen{"ben@example.com", "Ben"};

// veltrana-admin on a backend's data folder, as the operator runs it (`input` on its standard
// input): its exit code (-1 when it did not end within 30 s) and what it wrote on its standard
// output, trimmed.
struct AdminRun
{
    int exitCode = -1;
    QString output;
};
AdminRun runVeltranaAdmin(const QString &data, const QStringList &arguments, const QByteArray &input = {});

// Writes `writes` in one commit into a backend's data folder before the backend starts.
void seedDocuments(const QString &data, std::vector<backend::Write> writes);

// Whether the stores `app` holds now (the application's, the sign-in's and the running
// session's) are gone. Each store holds itself while its disposal runs, and the App only
// starts their disposals when it goes: once this holds after the App was deleted, they
// have ended, and the services they used may go.
std::function<bool()> appStoresGone(const VeltranaApp &app);

class JourneyFixture
{
public:
    JourneyFixture();
    ~JourneyFixture();
    JourneyFixture(const JourneyFixture &) = delete;
    JourneyFixture &operator=(const JourneyFixture &) = delete;

    // home/<name>: a folder for a peer's files, a file to pick, ...
    QString path(const QString &name) const;
    // The backend's data folder.
    QString dataFolder() const;

    // Before the backend starts: the accounts of Ann and Ben; their uids in `ann` and `ben`.
    void addCast();
    // Then the workspace `workspaceId` ("Harbour"): Ann its owner, Ben its member; `more` goes
    // into the same commit.
    void seedWorkspace(const std::string &workspaceId, std::vector<backend::Write> more = {});
    // A channel of the two of them in the workspace, Ann its creator, for seedWorkspace's `more`.
    backend::Write channelOfCast(const std::string &workspaceId, const std::string &channelId, const QString &name,
                                 bool isPrivate = true) const;
    // veltrana-admin over the data folder.
    AdminRun runAdmin(const QStringList &arguments) const;

    // Starts the backend over the data folder; false when it did not start (backend().output()
    // says why).
    bool startBackend();
    harness::BackendProcess &backend() { return *_backend; }
    // Ends the backend as a crash does (SIGKILL), at once.
    void killBackend();
    // Starts it again over the same data folder on the port it had, where the App finds it
    // again; false when it did not start.
    bool restartBackend();
    // Or, in a journey peer's process, the backend the test started, at `url`.
    void useBackendAt(const QString &url);

    // Runs the App's entry in window() against the backend and waits for the sign-in screen:
    // the App there, else null.
    VeltranaApp *startAppAtSignIn();
    // The same, then signs in with `email` and kJourneyPassword: the App once it shows the
    // signed-in pages, else null.
    VeltranaApp *startAppSignedIn(const QString &email);
    QMainWindow &window() { return *_window; }

    std::string ann;
    std::string ben;

private:
    std::string _addUser(const JourneyUser &user);

    void _pointAppsAt(const QString &url);

    QTemporaryDir _home;
    std::unique_ptr<harness::BackendProcess> _backend;
    bool _backendKnown = false;
    quint16 _backendPort = 0;
    std::vector<std::unique_ptr<ScopedEnvironment>> _environment;
    std::unique_ptr<QMainWindow> _window;
};

} // namespace veltrana::test
