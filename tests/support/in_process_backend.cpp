/*
 * Assembles a complete backend out of layered in-memory stores and hands out signed-in clients for
 * it. The layers are built inside out: the SQLite documents, the triggers around them, then the
 * access rules around those. Client databases enter through the outermost layer, while seeding and
 * checking go through the middle one as the system caller. Accounts, objects, jobs and callable
 * functions share the same manual clock or the stores built on it. Later parts hold references to
 * earlier ones, so the destructor takes the clients and functions down before the stores.
 */
#include "tests/support/in_process_backend.h"

#include "app/core/locator/sl.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/functions/backend_functions.h"
#include "backend/engine/triggers/backend_triggers.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/support/test_support.h"

namespace veltrana::test {

InProcessBackend::InProcessBackend() : InProcessBackend(nullptr) {}

// The random suffix gives each instance its own folder, so backends alive at the same time do not
// share object files or delete each other's on destruction.
InProcessBackend::InProcessBackend(std::unique_ptr<backend::GoogleIdentityProvider> google)
    : _folder(std::filesystem::temp_directory_path() / ("veltrana-backend-" + backend::crypto::randomAlphanumeric(10)))
{
    std::filesystem::create_directories(_folder);
    _documents = std::make_unique<backend::SqliteDocumentStore>(
        backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes()));
    _triggered = std::make_unique<backend::TriggeredDocumentStore>(*_documents);
    _checked = std::make_unique<backend::RulesCheckedDocumentStore>(*_triggered);
    _accountStore = backend::openSqliteAccountStore(":memory:");
    backend::AccountServiceOptions options;
    options.passwordHash = backend::PasswordHashParams::cheapest();
    _accounts = std::make_unique<backend::AccountService>(
        *_accountStore, backend::TokenSigner(backend::SigningKey::generate()), _clock, options, std::move(google));
    _objects = std::make_unique<backend::ObjectStore>(_folder / "objects", _clock, backend::ObjectStoreOptions{},
                                                      ":memory:");
    // The queue and the triggered store need each other: the queue is built on the store, so the
    // store can only be given its queue afterwards. The triggers installed next take references to
    // both.
    _jobs = std::make_unique<backend::JobQueue>(*_triggered, _clock);
    _triggered->setJobQueue(_jobs.get());
    backend::installBackendTriggers(backend::TriggerServices{*_triggered, *_jobs, _clock, *_objects, nullptr});
    _mcp = std::make_unique<backend::McpAuthorizationServer>(*_triggered, _clock, "http://backend.test");
    _functions = std::make_unique<backend::FunctionRegistry>(*_accounts);
    backend::registerBackendFunctions(*_functions, backend::FunctionServices{*_triggered, _clock, {}, _mcp.get()});
    // Started last, once the triggers and functions are in place.
    _jobs->start();
}

InProcessBackend::~InProcessBackend()
{
    // Clients go first because they were built on references to the accounts, functions, objects
    // and stores. _accounts and _accountStore are left to member destruction, which runs in
    // reverse order of declaration and so ends the service before the store it refers to.
    _clients.clear();
    _functions.reset();
    _mcp.reset();
    _jobs.reset();
    _objects.reset();
    _checked.reset();
    _triggered.reset();
    _documents.reset();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
}

std::string InProcessBackend::addUser(const std::string &email, std::optional<std::string> displayName)
{
    backend::NewUser user;
    user.email = email;
    user.password = kTestPassword;
    user.emailVerified = true;
    user.displayName = std::move(displayName);
    return _accounts->createUser(user).uid;
}

void InProcessBackend::writeWorkspace(const WorkspaceSeed &workspace)
{
    using backend::Value;
    backend::Array memberIds;
    backend::Map members;
    // Stays empty when no member is an owner. With the roles admin, owner, owner for a, b and c,
    // it becomes "b", while memberIds still lists all three in order.
    std::string ownerId;
    for (const WorkspaceSeed::Member &member : workspace.members) {
        memberIds.push_back(Value(member.uid));
        backend::Map entry{{"uid", Value(member.uid)}, {"role", Value(member.role)}};
        if (!member.displayName.empty())
            entry.set("displayName", Value(member.displayName));
        if (!member.email.empty())
            entry.set("email", Value(member.email));
        members.set(member.uid, Value(std::move(entry)));
        if (member.role == "owner" && ownerId.empty())
            ownerId = member.uid;
    }
    serverStore().commit(backend::CallerContext::system(),
                         {backend::Write::set(backend::DocumentPath::parse("workspaces/" + workspace.id),
                                              backend::Map{{"id", Value(workspace.id)},
                                                           {"name", Value(workspace.name)},
                                                           {"ownerId", Value(ownerId)},
                                                           {"memberIds", Value(std::move(memberIds))},
                                                           {"members", Value(std::move(members))},
                                                           {"createdAt", Value(backend::Timestamp::fromMillis(1))}})});
}

InProcessBackend::Client &InProcessBackend::client(const std::string &email)
{
    auto it = _clients.find(email);
    if (it != _clients.end())
        return it->second;
    // An account that already exists must have kTestPassword, as addUser() sets it; otherwise the
    // sign-in below throws out of await() and nothing is kept in _clients.
    const auto existing = _accounts->store().userByEmail(email);
    const std::string uid = existing ? existing->uid : addUser(email);
    Client client;
    client.uid = uid;
    client.email = email;
    client.auth = std::make_shared<backend::InProcessAuth>(*_accounts, std::filesystem::path());
    await(client.auth->signInWithEmailAndPassword(email, kTestPassword));
    // The database's callback holds the sign-in weakly, so it does not keep it alive; once that is
    // gone, the caller is an empty CallerContext.
    std::weak_ptr<backend::InProcessAuth> auth = client.auth;
    client.database = std::make_shared<backend::InProcessDatabase>(*_checked, [auth] {
        const auto signedIn = auth.lock();
        return signedIn ? signedIn->currentCaller() : backend::CallerContext{};
    });
    client.functions = std::make_shared<backend::InProcessFunctions>(*_functions, *client.auth);
    client.storage = std::make_shared<backend::InProcessStorage>(*_objects, *client.auth, *_triggered);
    // Moving the Client moves only its shared pointers, so the references to *client.auth taken
    // above stay valid. Map nodes do not move either, so the returned reference survives later
    // calls for other users.
    return _clients.emplace(email, std::move(client)).first->second;
}

std::optional<backend::Map> InProcessBackend::stored(const std::string &path)
{
    auto document = serverStore().get(backend::CallerContext::system(), backend::DocumentPath::parse(path)).document;
    return document ? std::optional<backend::Map>(std::move(document->data)) : std::nullopt;
}

std::size_t InProcessBackend::listenerCount() const
{
    return _documents->listenerCount();
}

// The registered pointers do not keep this backend alive, so the clients must not be used through
// sl() after it is destroyed.
void InProcessBackend::useClient(const Client &client)
{
    sl().registerSingleton<backend::Database>(client.database);
    sl().registerSingleton<backend::Auth>(client.auth);
    sl().registerSingleton<backend::Functions>(client.functions);
    sl().registerSingleton<backend::Storage>(client.storage);
}

} // namespace veltrana::test
