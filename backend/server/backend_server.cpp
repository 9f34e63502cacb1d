/*
 * Runs the backend's server on the engine thread: builds and tears down the parts that serve
 * clients, and answers the network front's calls about sockets, uploads, downloads and webhooks.
 * Sessions and uploads live in maps keyed by connection or ticket number, and a call for a number
 * no longer there is ignored or refused. An upload goes through authorizeUpload, repeated
 * storeUploadStep, finishUpload and endUpload. Writes that clients send are grouped, so code that
 * must see them flushes the grouper first. A timer compares a stamp of the accounts store and ends
 * the sessions of accounts that may no longer sign in.
 */
#include "backend/server/backend_server.h"

#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/functions/webhook_functions.h"
#include "backend/engine/objects/serving_headers.h"
#include "backend/engine/rules/access_rules.h"
#include "backend/server/client_session.h"
#include "backend/server/commit_grouper.h"
#include "backend/server/engine_queue.h"
#include "backend/server/listen_hub.h"
#include "backend/server/memory_return.h"
#include "backend/server/sign_in_throttle.h"

#include <QTimer>

#include <spdlog/spdlog.h>

namespace veltrana::backend {

// One accepted upload, kept from authorizeUpload until endUpload or stop(). It remembers who may
// write what, so the later steps need only the ticket number.
struct BackendServer::Upload
{
    std::string uid;
    // Optional so that an Upload can be made empty first; authorizeUpload fills it before the
    // ticket goes out, which is why storeUploadStep dereferences it unchecked.
    std::optional<ObjectPath> path;
    ObjectMetadata metadata;
    // Null until the first storeUploadStep; finishUpload refuses an upload that never got that
    // far.
    std::unique_ptr<PendingUpload> pending;
};

std::string effectivePublicUrl(const ServerConfig &config, quint16 port)
{
    if (!config.publicUrl.isEmpty()) {
        QString url = config.publicUrl;
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        return url.toStdString();
    }
    QString host = config.listenAddress;
    if (isIpv6Address(host))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3").arg(config.hasTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port)
        .toStdString();
}

BackendServer::BackendServer(ServerConfig config, BackendServices &services)
    : _config(std::move(config))
    , _services(services)
{
}

// Does nothing more when stop() was already called, as stop() returns early once the front is
// gone.
BackendServer::~BackendServer()
{
    stop();
}

// Builds the parts in order of dependence: the session state refers to the hub, throttle and
// grouper, and the front to the engine queue. The public URL comes after the front has started,
// because with a configured port of 0 the real port is known only then.
quint16 BackendServer::start()
{
    _engine = std::make_unique<EngineQueue>();
    _hub = std::make_unique<ListenHub>(_services.serverDocuments(), std::size_t(_config.limits.maxReplyBytes),
                                       std::size_t(_config.limits.replyPieceBytes),
                                       ListenKeptBounds{std::size_t(_config.limits.maxListenerBytesPerAccount),
                                                             std::size_t(_config.limits.maxListenerBytesInAll)});
    _throttle = std::make_unique<SignInThrottle>(_services.clock());
    _services.signIns().setLimits(
        SignInWorker::Limits{_config.limits.maxQueuedSignIns, _config.limits.maxQueuedSignInsPerAddress,
                             _config.limits.maxQueuedSignInsPerAccount});
    _commits = std::make_unique<CommitGrouper>(_services.documents());
    _memory = std::make_unique<MemoryReturn>();
    // Commits what the turn's handlers grouped. The lambda holds a plain pointer, so the grouper
    // has to stay alive as long as the queue can still end a turn.
    _engine->setTurnEnd([commits = _commits.get()] { commits->flush(); });
    _shared = std::make_unique<SessionShared>(
        SessionShared{_services, *_hub, *_throttle, *_commits, _config.limits, {}, {}, {}, _memory.get(), {}});
    _front = std::make_unique<NetworkFront>(_config, _services.clock(), *_engine, *this);
    // Another plain pointer, this one to the front; stop() replaces the callback before it
    // destroys the front.
    _memory->forgetFirst([front = _front.get()] { front->forgetSettled(); });
    _port = _front->start();
    _shared->publicUrl = effectivePublicUrl(_config, _port);
    _services.setPublicUrl(_shared->publicUrl);
    _services.mcpAuthorization().setIssuer(_shared->publicUrl);
    _accountTimer = std::make_unique<QTimer>();
    QObject::connect(_accountTimer.get(), &QTimer::timeout, [this] {
        if (_accountsChanged())
            checkAccounts();
    });
    _accountTimer->start(_config.limits.accountCheckIntervalMs);
    return _port;
}

// The order matters: the timer goes first so that no account check runs during the teardown, and
// grouped writes are committed before the sessions close. The front and the queue are stopped
// before the maps they call into are emptied. Upload steps arriving after that find no ticket and
// answer "shutting down".
void BackendServer::stop()
{
    if (!_front)
        return;
    _accountTimer.reset();
    _commits->flush();
    for (auto &[id, session] : _sessions)
        session->close();
    _front->stop();
    _engine->close();
    _sessions.clear();
    _uploads.clear();
    _uploadsPerUser.clear();
    _memory->forgetFirst({});
    _front.reset();
}

// Tells whether the accounts may have changed since the last call, and remembers the new stamp. A
// store that keeps its own count is asked for it; otherwise the stamp is made from the database
// files.
bool BackendServer::_accountsChanged()
{
    // Accounts in PostgreSQL, shared with other processes: the store keeps count.
    std::optional<std::string> counted;
    try {
        counted = _services.accounts().store().accessChangeStamp();
    } catch (const std::exception &error) {
        // The old stamp is kept, so the next tick of the timer compares against it again.
        spdlog::error("checking for changed accounts failed: {}", error.what());
        return false;
    }
    if (counted) {
        if (*counted == _accountsStamp)
            return false;
        _accountsStamp = std::move(*counted);
        return true;
    }
    // The admin tool changes accounts from another process; any change of the database
    // touches its files. Checking the files costs nothing next to looking up every user.
    const std::filesystem::path database = accountsDatabasePath(_services.dataFolder());
    std::string stamp;
    // With write-ahead logging a commit can land in the "-wal" file alone, so both files count.
    for (const auto &file : {database, std::filesystem::path(database.string() + "-wal")}) {
        std::error_code ec;
        const auto time = std::filesystem::last_write_time(file, ec);
        const auto size = std::filesystem::file_size(file, ec);
        // A file that does not exist adds a fixed time and size 0 instead of failing, so the log's
        // appearing or vanishing changes the stamp too.
        stamp += std::to_string(time.time_since_epoch().count()) + ":" + std::to_string(ec ? 0 : size) + ";";
    }
    if (stamp == _accountsStamp)
        return false;
    _accountsStamp = std::move(stamp);
    return true;
}

int BackendServer::openConnectionCount() const
{
    return _front ? _front->connectionCount() : 0;
}

void BackendServer::checkAccounts()
{
    // An entry means the account was looked up in this run, and an empty verdict that it may stay.
    // Three sessions of one user thus cost one lookup.
    std::unordered_map<std::string, std::optional<std::string>> verdicts; // uid -> why it ended
    for (auto &[id, session] : _sessions) {
        const std::string uid = session->uid();
        // Nobody is signed in on this session, so there is no account to check.
        if (uid.empty())
            continue;
        auto it = verdicts.find(uid);
        if (it == verdicts.end()) {
            std::optional<std::string> ended;
            try {
                const auto user = _services.accounts().store().userByUid(uid);
                if (!user)
                    ended = "The account has been deleted";
                else if (user->disabled)
                    ended = "The account has been disabled";
            } catch (const std::exception &error) {
                spdlog::error("checking an account failed: {}", error.what());
            }
            it = verdicts.emplace(uid, ended).first;
        }
        if (it->second)
            session->endIdentity(*it->second);
    }
}

// ---- WebSocket clients --------------------------------------------------------------------

void BackendServer::opened(std::uint64_t connection, std::shared_ptr<WireLink> link)
{
    _sessions.emplace(connection, std::make_unique<ClientSession>(connection, std::move(link), *_shared));
}

// Looks the session up rather than indexing the map, so a frame for a connection already gone is
// dropped and creates no empty entry.
void BackendServer::received(std::uint64_t connection, wire::Frame frame)
{
    if (auto it = _sessions.find(connection); it != _sessions.end())
        it->second->handle(frame);
}

void BackendServer::drained(std::uint64_t connection)
{
    if (auto it = _sessions.find(connection); it != _sessions.end())
        it->second->drained();
}

void BackendServer::closed(std::uint64_t connection)
{
    // Counts only a connection that still had a session; those that stop() cleared are not
    // reported.
    if (_sessions.erase(connection))
        _memory->connectionClosed();
}

// ---- HTTP -------------------------------------------------------------------------------------

UploadTicket BackendServer::authorizeUpload(const std::string &authorization, const std::string &path,
                                            const std::string &contentType, const std::string &cacheControl,
                                            std::int64_t contentLength)
{
    _commits->flush(); // the access rules read what came before
    // Matches the prefix with its exact case; its seven characters are cut off below.
    if (authorization.rfind("Bearer ", 0) != 0)
        throw BackendError(ErrorCode::Unauthenticated, "A valid identity token is required");
    const auto claims = _services.accounts().verifyIdTokenAndAccount(authorization.substr(7));
    auto objectPath = ObjectPath::parse(path);
    access_rules::require(access_rules::canWriteObject(
        CallerContext{claims.uid, {}, false, claims.email, claims.emailVerified}, objectPath,
        StoreRuleReader(_services.serverDocuments())));
    if (contentLength > _config.limits.maxUploadBytes)
        throw BackendError(ErrorCode::InvalidArgument, "The upload is over the size limit");
    // Open tickets count, not finished uploads: with a limit of 2 per user, a third is refused
    // until endUpload has run for one of the first two.
    if (int(_uploads.size()) >= _config.limits.maxUploads
        || _uploadsPerUser[claims.uid] >= _config.limits.maxUploadsPerUser)
        throw BackendError(ErrorCode::ResourceExhausted, "Too many uploads at once; try again when one has finished");
    auto upload = std::make_unique<Upload>();
    upload->uid = claims.uid;
    upload->path = std::move(objectPath);
    if (!contentType.empty())
        upload->metadata.contentType = contentType;
    if (!cacheControl.empty())
        upload->metadata.cacheControl = cacheControl;
    checkObjectMetadata(upload->metadata);
    // Only after the last check that can refuse the upload, so a refused request holds no ticket
    // and needs no endUpload.
    const std::uint64_t id = _nextUpload++;
    ++_uploadsPerUser[claims.uid];
    _uploads.emplace(id, std::move(upload));
    return UploadTicket{id, _services.dataFolder()};
}

// Does one slice of the storing per call, so that a large object does not hold the engine thread.
// The first call begins the put from the file; later calls go on with it and do not use the path
// again. The result is the opposite of what step() returns.
bool BackendServer::storeUploadStep(std::uint64_t ticket, const std::filesystem::path &file)
{
    auto it = _uploads.find(ticket);
    if (it == _uploads.end())
        throw BackendError(ErrorCode::Unavailable, "The server is shutting down");
    Upload &upload = *it->second;
    if (!upload.pending)
        upload.pending = _services.objects().beginPut(*upload.path, file, upload.metadata, upload.uid);
    return !upload.pending->step();
}

// Commits the object and answers its description as JSON. The ticket stays in the map, still
// counting against the limits, until endUpload.
std::string BackendServer::finishUpload(std::uint64_t ticket)
{
    auto it = _uploads.find(ticket);
    if (it == _uploads.end() || !it->second->pending)
        throw BackendError(ErrorCode::Unavailable, "The server is shutting down");
    const StoredObject object = it->second->pending->commit();
    std::string url = _services.objects().downloadUrl(object);
    const std::string &base = _services.objects().options().publicBaseUrl;
    // The object store builds URLs on its own base, which may differ from the address clients use,
    // so that leading part is swapped for the public URL.
    if (url.rfind(base, 0) == 0)
        url = _shared->publicUrl + url.substr(base.size());
    const auto optionalText = [](const std::optional<std::string> &text) { return text ? Value(*text) : Value(); };
    return toJsonText(Value(Map{{"path", Value(object.path)},
                                {"size", Value(object.size)},
                                {"contentType", optionalText(object.contentType)},
                                {"cacheControl", optionalText(object.cacheControl)},
                                {"downloadUrl", Value(url)}}));
}

// Gives the user's slot back and drops the pending put with the entry. An unknown ticket is
// ignored, so calling this after stop() or a second time does no harm.
void BackendServer::endUpload(std::uint64_t ticket)
{
    auto it = _uploads.find(ticket);
    if (it == _uploads.end())
        return;
    if (auto user = _uploadsPerUser.find(it->second->uid); user != _uploadsPerUser.end() && --user->second <= 0)
        _uploadsPerUser.erase(user);
    _uploads.erase(it);
}

DownloadPlan BackendServer::planDownload(const std::string &target)
{
    // The target is only a path and query; the scheme and host in front make it a full URL to
    // parse.
    const StoredObject object = _services.objects().objectForDownloadUrl("http://server" + target);
    DownloadPlan plan;
    plan.file = _services.objects().blobFile(object);
    plan.headers = servingHeaders(object);
    return plan;
}

void BackendServer::checkWebhook(const std::string &token)
{
    const auto webhook = openWebhook(_services.serverDocuments(), token);
    if (!webhook)
        throw BackendError(ErrorCode::NotFound, "No such webhook");
    // Only looks at the rate and takes nothing; postWebhook takes the token. A webhook without a
    // bucket yet has not posted lately and passes.
    const auto rate = _webhookRates.find(webhook->id);
    if (rate != _webhookRates.end() && rate->second.millisUntilToken(_services.clock().nowMillis()) > 0)
        throw BackendError(ErrorCode::ResourceExhausted, "This webhook posts too often; try again shortly");
}

std::string BackendServer::postWebhook(const std::string &token, const std::string &body)
{
    _commits->flush(); // the post comes after what clients wrote before it
    const auto webhook = openWebhook(_services.serverDocuments(), token);
    if (!webhook)
        throw BackendError(ErrorCode::NotFound, "No such webhook");
    // The map holds at most 4097 buckets: a new webhook still fits at 4096, and the next new one
    // empties the map first. Known webhooks never trigger this.
    if (_webhookRates.size() > 4096 && !_webhookRates.contains(webhook->id))
        _webhookRates.clear(); // buckets refill anyway; this only bounds the memory
    auto rate = _webhookRates
                    .try_emplace(webhook->id, _config.limits.webhookPostsPerSecond, double(_config.limits.webhookPostBurst))
                    .first;
    // The token is taken before the body is looked at, so a post refused for its body counts
    // against the rate as well.
    if (!rate->second.tryTake(_services.clock().nowMillis()))
        throw BackendError(ErrorCode::ResourceExhausted, "This webhook posts too often; try again shortly");
    const std::string messageId = postWebhookMessage(_services.serverDocuments(), _services.clock(), *webhook, body);
    std::string answer = R"({"ok":true,"messageId":)";
    appendJsonString(answer, messageId);
    return answer + "}";
}

} // namespace veltrana::backend
