#pragma once

// A whole backend in this process, for tests of repositories and stores: documents (SQLite
// in memory) behind the access rules, with the backend's triggers; background jobs;
// accounts (cheapest password hashing); the callable functions and stored objects; on a
// manual clock. Background jobs run when the event loop gets to them (a test waiting for
// a result lets them run) or at once through jobs().drain() — move the clock first for
// jobs due later. Each user signed in through client()
// gets the clients the App uses (Auth, Database, Functions, Storage), seeing the backend as
// that user; useClient() registers one user's clients in sl() for code that fetches them
// there (once per test: sl().resetForTests() clears it). A second user acts through
// repositories built with its own clients.
//
// Main thread only; everything lives as long as the InProcessBackend.

#include "backend/client/in_process/in_process_auth.h"
#include "backend/client/in_process/in_process_database.h"
#include "backend/client/in_process/in_process_functions.h"
#include "backend/client/in_process/in_process_storage.h"
#include "backend/engine/accounts/account_service.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/functions/function_registry.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/objects/object_store.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/job_queue.h"
#include "backend/engine/triggers/triggered_store.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrana::test {

inline constexpr const char *kTestPassword = "long enough password";

class InProcessBackend
{
public:
    struct Client
    {
        std::string uid;
        std::string email;
        std::shared_ptr<backend::InProcessAuth> auth;
        std::shared_ptr<backend::InProcessDatabase> database;
        std::shared_ptr<backend::InProcessFunctions> functions;
        std::shared_ptr<backend::InProcessStorage> storage;
    };

    InProcessBackend();
    // With Google sign-in: `google` vouches for the identity tokens.
    explicit InProcessBackend(std::unique_ptr<backend::GoogleIdentityProvider> google);
    ~InProcessBackend();
    InProcessBackend(const InProcessBackend &) = delete;
    InProcessBackend &operator=(const InProcessBackend &) = delete;

    // Creates an account (verified e-mail, password kTestPassword); returns its uid.
    std::string addUser(const std::string &email, std::optional<std::string> displayName = std::nullopt);
    // The clients of the user with this e-mail, signed in (the account is created when
    // missing). The same clients on every call.
    Client &client(const std::string &email);
    // Registers the client's Database, Auth, Functions and Storage in sl().
    void useClient(const Client &client);

    // A workspace document as the App reads it, written by the server: the one way the
    // fixtures of stores, screens and benchmarks make their workspaces.
    struct WorkspaceSeed
    {
        struct Member
        {
            Member(std::string uid, std::string role, std::string displayName = {}, std::string email = {})
                : uid(std::move(uid)), role(std::move(role)), displayName(std::move(displayName)),
                  email(std::move(email))
            {
            }
            std::string uid;
            std::string role; // "owner" (the first one is the workspace's owner), "admin", "member"
            std::string displayName; // left out when empty
            std::string email;       // left out when empty
        };
        std::string id;
        std::string name;
        std::vector<Member> members;
    };
    void writeWorkspace(const WorkspaceSeed &workspace);

    // The store as the server sees it (no access rules, triggers run), for setting up and
    // checking.
    backend::DocumentStore &serverStore() { return *_triggered; }
    // The data of the document at path as stored (read without access rules), or none.
    std::optional<backend::Map> stored(const std::string &path);
    backend::JobQueue &jobs() { return *_jobs; }
    // The store as clients see it.
    backend::DocumentStore &checkedStore() { return *_checked; }
    // How many live listeners the documents have (every client's together).
    std::size_t listenerCount() const;
    backend::AccountService &accounts() { return *_accounts; }
    backend::FunctionRegistry &functions() { return *_functions; }
    // The connected-app authorisation server behind the connected-app functions (issuer
    // "http://backend.test").
    backend::McpAuthorizationServer &mcpAuthorization() { return *_mcp; }
    backend::ObjectStore &objects() { return *_objects; }
    backend::ManualClock &clock() { return _clock; }
    const std::filesystem::path &folder() const { return _folder; }

private:
    std::filesystem::path _folder;
    backend::ManualClock _clock;
    std::unique_ptr<backend::SqliteDocumentStore> _documents;
    std::unique_ptr<backend::TriggeredDocumentStore> _triggered;
    std::unique_ptr<backend::RulesCheckedDocumentStore> _checked;
    std::unique_ptr<backend::JobQueue> _jobs;
    std::unique_ptr<backend::AccountStore> _accountStore;
    std::unique_ptr<backend::AccountService> _accounts;
    std::unique_ptr<backend::ObjectStore> _objects;
    std::unique_ptr<backend::McpAuthorizationServer> _mcp;
    std::unique_ptr<backend::FunctionRegistry> _functions;
    std::map<std::string, Client> _clients;
};

} // namespace veltrana::test
