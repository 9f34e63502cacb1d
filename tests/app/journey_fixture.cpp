/*
 * Runs the real App in a main window against a backend in its own process, with the files of both
 * in the fixture's home folder. Accounts and documents are written straight into the backend's
 * data folder, then the backend is started and its address is put into an environment variable for
 * the App to find. The cast must be added before a workspace or channel is seeded, and a backend
 * address must be known before the App starts. The environment changes last until the fixture is
 * destroyed.
 */
#include "tests/app/journey_fixture.h"

#include "tests/backend/client/remote/backend_process.h"
#include "tests/support/fake_time.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_support.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/data/typed_documents.h"
#include "app/data/models/conversation.h"
#include "app/shell/app_main.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/startup/app_wrapper.h"
#include "app/stores/auth_store.h"
#include "app/stores/session_stores.h"
#include "app/stores/workspace_store.h"
#include "backend/engine/workspace_documents.h"
#include "backend/server/backend_services.h"
#include "lib/async/spawn.h"

#include <QProcess>

#include <algorithm>

namespace veltrana::test {

JourneyFixture::JourneyFixture() : _window(std::make_unique<QMainWindow>()) {}

JourneyFixture::~JourneyFixture()
{
    // The application, its session running, goes before the services (once its stores have
    // ended their disposal), and they go while the backend still answers and their files are
    // still there.
    const VeltranaApp *app = _window->findChild<VeltranaApp *>();
    // The watch is taken while the App still exists, since its stores are reached through it.
    // Without an App there is nothing to wait for and the condition holds at once.
    const std::function<bool()> storesGone = app ? appStoresGone(*app) : [] { return true; };
    // takeCentralWidget hands over ownership, so the widget is deleted here; if no App was started
    // it is null and the delete does nothing.
    delete _window->takeCentralWidget();
    _window.reset();
    // A timeout produces a warning and the teardown continues.
    if (!waitUntil(storesGone, 30000))
        qWarning("the App's stores had not ended their disposal 30 s after the App went");
    flushEvents();
    sl().resetForTests();
    flushEvents();
    _backend.reset();
    _environment.clear();
}

QString JourneyFixture::path(const QString &name) const
{
    return _home.filePath(name);
}

QString JourneyFixture::dataFolder() const
{
    return _home.filePath(QStringLiteral("backend"));
}

// Returns the new account's uid. The password is the one startAppSignedIn enters later.
std::string JourneyFixture::_addUser(const JourneyUser &user)
{
    backend::NewUser account;
    account.email = user.email;
    account.password = kJourneyPassword;
    account.emailVerified = true;
    account.displayName = user.name;
    return backend::test::addUserBeforeStart(dataFolder(), std::move(account));
}

// Call this before seedWorkspace and channelOfCast, which write the two uids into their documents.
void JourneyFixture::addCast()
{
    ann = _addUser(kAnn);
    ben = _addUser(kBen);
}

// Opens the backend's services on the folder within this process, commits the writes together as
// the system caller, and closes the services again on return.
void seedDocuments(const QString &data, std::vector<backend::Write> writes)
{
    backend::BackendServicesOptions options;
    options.dataFolder = data.toStdString();
    options.publicUrl = "http://127.0.0.1:1";
    backend::BackendServices services(options);
    services.serverDocuments().commit(backend::CallerContext::system(), std::move(writes));
}

std::function<bool()> appStoresGone(const VeltranaApp &app)
{
    // Weak pointers watch the stores without keeping them alive, and the returned function owns
    // them, so it can be called after the App is gone. Without a session there is no workspace
    // store to add; an empty pointer counts as expired.
    std::vector<std::weak_ptr<const void>> stores{app.appStore(), app.authStore(), app.signInStore()};
    if (const SessionStores *session = app.session())
        stores.emplace_back(session->find<WorkspaceStore>());
    return [stores = std::move(stores)] {
        return std::all_of(stores.begin(), stores.end(), [](const auto &store) { return store.expired(); });
    };
}

AdminRun runVeltranaAdmin(const QString &data, const QStringList &arguments, const QByteArray &input)
{
    QProcess admin;
    admin.start(QStringLiteral(VELTRANA_ADMIN_EXE), QStringList{QStringLiteral("--data"), data} + arguments);
    if (!input.isEmpty())
        admin.write(input);
    // Closed even without input, so that a program reading its standard input sees the end instead
    // of waiting.
    admin.closeWriteChannel();
    // A program that does not finish within 30 seconds gives a default AdminRun; one still running
    // is killed when the QProcess is destroyed.
    if (!admin.waitForFinished(30000))
        return {};
    return {admin.exitCode(), QString::fromUtf8(admin.readAllStandardOutput()).trimmed()};
}

void JourneyFixture::seedWorkspace(const std::string &workspaceId, std::vector<backend::Write> more)
{
    const backend::WorkspaceMemberProfile owner{ann, "owner", kAnn.name, kAnn.email, std::nullopt};
    const backend::WorkspaceMemberProfile member{ben, "member", kBen.name, kBen.email, std::nullopt};
    std::vector<backend::Write> writes{
        backend::Write::set(backend::workspaceDocumentPath(workspaceId),
                            backend::newWorkspaceDocument(workspaceId, "Harbour", owner, {member},
                                                          backend::Timestamp{1772366400, 0}))};
    // The caller's writes follow the workspace's own in a single commit: two extra ones make a
    // commit of three.
    for (backend::Write &write : more)
        writes.push_back(std::move(write));
    seedDocuments(dataFolder(), std::move(writes));
}

// Builds the write without storing it; it can be passed to seedWorkspace as one of the extra
// writes. For "w1" and "c1" the path is workspaces/w1/conversations/c1.
backend::Write JourneyFixture::channelOfCast(const std::string &workspaceId, const std::string &channelId,
                                             const QString &name, bool isPrivate) const
{
    const QString annId = QString::fromStdString(ann);
    const QString benId = QString::fromStdString(ben);
    Conversation::ChannelFields fields;
    fields.createdBy = annId;
    fields.memberIds = {annId, benId};
    fields.memberNames.set(annId, QString::fromLatin1(kAnn.name));
    fields.memberNames.set(benId, QString::fromLatin1(kBen.name));
    fields.isPrivate = isPrivate;
    fields.name = name;
    fields.workspaceId = QString::fromStdString(workspaceId);
    Conversation channel = Conversation::channel(std::move(fields));
    channel.id = QString::fromStdString(channelId);
    return backend::Write::set(backend::DocumentPath::parse("workspaces/" + workspaceId + "/conversations/" + channelId),
                               documentConverter<Conversation>().write(channel));
}

AdminRun JourneyFixture::runAdmin(const QStringList &arguments) const
{
    return runVeltranaAdmin(dataFolder(), arguments);
}

bool JourneyFixture::startBackend()
{
    _backend = std::make_unique<harness::BackendProcess>(dataFolder());
    // Port 0 means the process did not come up. The apps are then not pointed at it, and
    // startAppAtSignIn refuses to run unless an address was set otherwise.
    if (_backend->port == 0)
        return false;
    _backendPort = _backend->port;
    _pointAppsAt(_backend->url());
    return true;
}

void JourneyFixture::killBackend()
{
    if (_backend)
        _backend->killHard();
}

// Needs an earlier successful startBackend, whose port it uses again: an App already running keeps
// its address and can reach the new process there. The old process is gone before the new one
// needs the port and the data folder.
bool JourneyFixture::restartBackend()
{
    if (_backendPort == 0)
        return false;
    killBackend();
    _backend.reset();
    _backend = std::make_unique<harness::BackendProcess>(
        dataFolder(), QStringList{QStringLiteral("--port"), QString::number(_backendPort)});
    return _backend->port == _backendPort;
}

// Leaves the remembered port alone, so a backend given just by its address cannot be restarted
// from here.
void JourneyFixture::useBackendAt(const QString &url)
{
    _pointAppsAt(url);
}

void JourneyFixture::_pointAppsAt(const QString &url)
{
    // The App and the peers this process starts choose their own clients: the remote ones at
    // the backend's address, never clients an earlier test installed.
    installBackendClientsForTests({});
    _environment.push_back(std::make_unique<ScopedEnvironment>(kBackendUrlVariable, url.toStdString()));
    _backendKnown = true;
}

VeltranaApp *JourneyFixture::startAppAtSignIn()
{
    if (!_backendKnown)
        return nullptr;
    // Both folders are set before the App's main runs, so its data and settings go into the
    // fixture's home instead of the user's own.
    _environment.push_back(
        std::make_unique<ScopedEnvironment>("XDG_DATA_HOME", path(QStringLiteral("data")).toStdString()));
    _environment.push_back(
        std::make_unique<ScopedEnvironment>("XDG_CONFIG_HOME", path(QStringLiteral("config")).toStdString()));
    if (veltranaAppMain(_window.get()) != 0)
        return nullptr;
    _window->resize(1000, 700);
    _window->show();
    auto *wrapper = qobject_cast<AppWrapper *>(_window->centralWidget());
    // The wrapper gets 20 seconds to finish the startup and the root gate another 10 to show the
    // sign-in; a failure at any step gives null.
    if (!wrapper || !waitUntil([wrapper] { return wrapper->state() == AppWrapper::State::app; }, 20000))
        return nullptr;
    VeltranaApp *app = wrapper->app();
    return waitUntil([app] { return app->root()->outcome() == RootGateOutcome::signIn; }, 10000) ? app : nullptr;
}

VeltranaApp *JourneyFixture::startAppSignedIn(const QString &email)
{
    VeltranaApp *app = startAppAtSignIn();
    if (!app)
        return nullptr;
    // The sign-in is started without waiting for its result. Success shows when the root gate
    // changes to the app; a rejected sign-in ends as null after 20 seconds.
    async::spawn(app->authStore()->attemptPasswordSignIn(email, QString::fromLatin1(kJourneyPassword)),
                 "journey sign-in");
    return waitUntil([app] { return app->root()->outcome() == RootGateOutcome::app; }, 20000) ? app : nullptr;
}

} // namespace veltrana::test
