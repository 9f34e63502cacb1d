/*
 * Builds and tears down the engine of one backend process, and passes live messages to users'
 * connections. The constructor opens the raw document store and stacks the triggering layer on it,
 * then the rule-checking layer on that, so a client's write goes through both. The job queue, MCP
 * parts and functions are given references to these layers, which is why they are made later and
 * released earlier. The hub keeps its sinks in two maps, by key and by user, which have to change
 * together.
 */
#include "backend/server/backend_services.h"

#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/functions/backend_functions.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/storage/storage_location.h"
#include "backend/engine/triggers/application_indexes.h"
#include "backend/engine/triggers/backend_triggers.h"

namespace veltrana::backend {

// Keys count up from 1 and are not reused, so a key kept after removeSink() cannot reach another
// connection's sink.
std::uint64_t PushHub::addSink(const std::string &uid, Sink sink, std::string deviceToken)
{
    const auto key = _next++;
    _sinks.emplace(key, Entry{uid, std::move(deviceToken), std::move(sink)});
    _byUser[uid].insert(key);
    return key;
}

void PushHub::setDeviceToken(std::uint64_t key, std::string deviceToken)
{
    if (auto it = _sinks.find(key); it != _sinks.end())
        it->second.deviceToken = std::move(deviceToken);
}

void PushHub::removeSink(std::uint64_t key)
{
    auto it = _sinks.find(key);
    if (it == _sinks.end())
        return;
    if (auto user = _byUser.find(it->second.uid); user != _byUser.end()) {
        user->second.erase(key);
        // Dropping the empty set keeps the map to users who have a sink now.
        if (user->second.empty())
            _byUser.erase(user);
    }
    // Last, because the lookup above reads the uid out of this entry.
    _sinks.erase(it);
}

template<class Match>
int PushHub::_sendWhere(const std::string &uid, const Value &message, Match match)
{
    auto user = _byUser.find(uid);
    if (user == _byUser.end())
        return 0;
    // Sinks may remove themselves while being called: collect first.
    std::vector<Sink> targets;
    for (const auto key : user->second) {
        // at() relies on both maps holding the same keys.
        const Entry &entry = _sinks.at(key);
        if (match(entry))
            targets.push_back(entry.sink);
    }
    // These are copies, so a sink removed by an earlier one in this loop is still called and has
    // to cope with that itself.
    for (const auto &sink : targets)
        sink(message);
    return int(targets.size());
}

int PushHub::send(const std::string &uid, const Value &message)
{
    return _sendWhere(uid, message, [](const Entry &) { return true; });
}

int PushHub::deliver(const std::string &uid, const std::string &deviceToken, const Value &message)
{
    // An empty token would otherwise match the connections that named none.
    if (deviceToken.empty())
        return 0;
    return _sendWhere(uid, message, [&](const Entry &entry) { return entry.deviceToken == deviceToken; });
}

BackendServices::BackendServices(BackendServicesOptions options)
    : _options(std::move(options))
    , _clock(_options.clock ? _options.clock : &_systemClock)
{
    ensureDataFolder(_options.dataFolder);
    // The check needs the folder to exist, and comes before a store or the signing key is opened
    // in it.
    requirePrivateDataFolder(_options.dataFolder);
    const StorageLocation location{_options.dataFolder, _options.database};
    _documents = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections());
    _triggered = std::make_unique<TriggeredDocumentStore>(*_documents);
    _checkedDocuments = std::make_unique<RulesCheckedDocumentStore>(*_triggered, _options.maxAccountBytes);
    _accountStore = openAccountStore(location);
    _accounts = std::make_unique<AccountService>(*_accountStore,
                                                 TokenSigner(SigningKey::loadOrCreate(signingKeyPath(_options.dataFolder))),
                                                 *_clock, _options.accounts);
    ObjectStoreOptions objectOptions;
    objectOptions.maxObjectBytes = _options.maxUploadBytes;
    objectOptions.publicBaseUrl = _options.publicUrl;
    _objects = std::make_unique<ObjectStore>(_options.dataFolder, *_clock, objectOptions, openObjectRecords(location));
    _jobs = std::make_unique<JobQueue>(*_triggered, *_clock);
    // The queue needs the store and the store needs the queue, so the second link is set
    // afterwards.
    _triggered->setJobQueue(_jobs.get());
    installBackendTriggers(TriggerServices{*_triggered, *_jobs, *_clock, *_objects, &_push});
    _mcpAuthorization = std::make_unique<McpAuthorizationServer>(*_triggered, *_clock, _options.publicUrl);
    _mcpEndpoint = std::make_unique<McpEndpoint>(*_checkedDocuments, *_clock);
    _functions = std::make_unique<FunctionRegistry>(*_accounts);
    // The lambda reads the URL when called, so a later setPublicUrl() is seen.
    registerBackendFunctions(*_functions, FunctionServices{*_triggered, *_clock, [this] { return _options.publicUrl; },
                                                           _mcpAuthorization.get()});
    _signIns = std::make_unique<SignInWorker>(location, *_clock, _options.accounts);
    // Started last, once the triggers and services are in place.
    _jobs->start();
}

BackendServices::~BackendServices()
{
    // Functions and the checking layer use the stores: they go first.
    _signIns.reset();
    _functions.reset();
    _mcpEndpoint.reset();
    _mcpAuthorization.reset();
    // The queue refers to the triggered store and goes before it. The push hub, a plain member,
    // outlives this whole sequence.
    _jobs.reset();
    _objects.reset();
    _checkedDocuments.reset();
    _triggered.reset();
    _documents.reset();
    _accounts.reset();
    _accountStore.reset();
}

} // namespace veltrana::backend
