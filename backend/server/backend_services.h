#pragma once

// The engine pieces one backend process serves from its data folder (and its PostgreSQL
// database, when configured): documents, accounts and tokens, stored objects, and the hub
// that pushes messages to connected clients. Used from the thread that created it (see DocumentStore).

#include "backend/engine/accounts/account_service.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/functions/function_registry.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/mcp/mcp_endpoint.h"
#include "backend/engine/objects/object_store.h"
#include "backend/engine/triggers/job_queue.h"
#include "backend/engine/triggers/push_delivery.h"
#include "backend/engine/triggers/triggered_store.h"
#include "backend/server/sign_in_worker.h"

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace veltrana::backend {

// Messages for the Messaging clients of a user, delivered to the user's open connections
// (a user with no connection misses them; notifications are stored as documents by the
// triggers, this is only the live channel). A connection may name the device token it
// receives pushes for: deliver() reaches only the connections of that user with that token.
class PushHub final : public PushDelivery
{
public:
    using Sink = std::function<void(const Value &message)>;

    // Returns a key for removeSink().
    std::uint64_t addSink(const std::string &uid, Sink sink, std::string deviceToken = {});
    void setDeviceToken(std::uint64_t key, std::string deviceToken);
    void removeSink(std::uint64_t key);
    // To every connection of the user; how many received it.
    int send(const std::string &uid, const Value &message);
    // To the user's connections that named this device token (never to an empty one).
    int deliver(const std::string &uid, const std::string &deviceToken, const Value &message) override;

private:
    struct Entry
    {
        std::string uid;
        std::string deviceToken;
        Sink sink;
    };
    template<class Match>
    int _sendWhere(const std::string &uid, const Value &message, Match match);
    std::map<std::uint64_t, Entry> _sinks;
    std::map<std::string, std::set<std::uint64_t>> _byUser; // the user's sinks, in the order added
    std::uint64_t _next = 1;
};

struct BackendServicesOptions
{
    std::filesystem::path dataFolder;   // created when missing
    // Empty: SQLite files in the data folder. Else the PostgreSQL database that several
    // backend processes share (they must share the data folder too: see StorageLocation).
    std::string database;
    std::string publicUrl;              // base of download addresses
    std::int64_t maxUploadBytes = 200ll * 1024 * 1024;
    // What one account's own places (its preferences and the like) may take in all
    // (RulesCheckedDocumentStore).
    std::int64_t maxAccountBytes = std::numeric_limits<std::int64_t>::max();
    const Clock *clock = nullptr;       // null: the system clock
    AccountServiceOptions accounts;
};

class BackendServices
{
public:
    // Opens (creating when missing) the stores in the data folder and runs the background
    // jobs a stopped backend left. Throws BackendError or std::runtime_error when a store
    // cannot be opened or other users may read or write the folder (see
    // requirePrivateDataFolder).
    explicit BackendServices(BackendServicesOptions options);
    ~BackendServices();

    // The store as clients reach it: every call checked against the access rules.
    DocumentStore &documents() { return *_checkedDocuments; }
    // The store without the rules, for server-side code (the backend's triggers run).
    DocumentStore &serverDocuments() { return *_triggered; }
    JobQueue &jobs() { return *_jobs; }
    FunctionRegistry &functions() { return *_functions; }
    // Password sign-ins, off the event loop.
    SignInWorker &signIns() { return *_signIns; }
    AccountService &accounts() { return *_accounts; }
    ObjectStore &objects() { return *_objects; }
    PushHub &push() { return _push; }
    // The assistant tools' authorisation server and MCP endpoint.
    McpAuthorizationServer &mcpAuthorization() { return *_mcpAuthorization; }
    McpEndpoint &mcpEndpoint() { return *_mcpEndpoint; }
    const Clock &clock() const { return *_clock; }
    const std::filesystem::path &dataFolder() const { return _options.dataFolder; }
    // The base of the addresses the backend hands out (webhooks): the options' public URL
    // until the server, once listening, sets the one in force.
    const std::string &publicUrl() const { return _options.publicUrl; }
    void setPublicUrl(std::string url) { _options.publicUrl = std::move(url); }

private:
    BackendServicesOptions _options;
    SystemClock _systemClock;
    const Clock *_clock;
    std::unique_ptr<DocumentStore> _documents;
    std::unique_ptr<TriggeredDocumentStore> _triggered;
    std::unique_ptr<DocumentStore> _checkedDocuments;
    std::unique_ptr<AccountStore> _accountStore;
    std::unique_ptr<AccountService> _accounts;
    std::unique_ptr<ObjectStore> _objects;
    std::unique_ptr<JobQueue> _jobs;
    std::unique_ptr<McpAuthorizationServer> _mcpAuthorization;
    std::unique_ptr<McpEndpoint> _mcpEndpoint;
    std::unique_ptr<FunctionRegistry> _functions;
    std::unique_ptr<SignInWorker> _signIns;
    PushHub _push;
};

} // namespace veltrana::backend
