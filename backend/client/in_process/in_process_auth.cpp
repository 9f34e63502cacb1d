/*
 * Keeps one signed-in session over an account service in the same process and mirrors it in a file
 * when a folder is given. Signing in fills the session, saves it and tells the listeners;
 * forgetting it undoes all three. Requests for a token or a caller go through _freshToken, which
 * reuses the held token or refreshes it, and drops the session when the service says it is over.
 * Apart from idToken, which awaits idTokenResult, the tasks do their work without suspending for a
 * reply.
 */
#include "backend/client/in_process/in_process_auth.h"

#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/accounts/token_signer.h"
#include "backend/common/errors.h"
#include "lib/support/private_file.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace veltrana::backend {

namespace {

// Identity tokens with this much life left, or less, are replaced before use.
constexpr std::int64_t kRefreshMarginSeconds = 5 * 60;

AuthUser userFromRecord(const UserRecord &record)
{
    AuthUser user;
    user.uid = record.uid;
    user.email = record.email;
    user.emailVerified = record.emailVerified;
    user.displayName = record.displayName;
    user.photoUrl = record.photoUrl;
    user.phoneNumber = record.phoneNumber;
    user.creationTime = Timestamp::fromMillis(record.createdAtMillis);
    return user;
}

// Absent text is written as null, which optionalText reads back as absent because null is not a
// string.
nlohmann::json optionalJson(const std::optional<std::string> &text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::optional<std::string> optionalText(const nlohmann::json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

[[noreturn]] void noCurrentUser()
{
    throw AuthError(auth_codes::kNoCurrentUser, "Nobody is signed in.");
}

// These codes mean that the session cannot go on. After any other error the session is kept, so a
// later call can try again.
bool endsTheSession(const AuthError &error)
{
    return error.authCode() == auth_codes::kUserTokenExpired || error.authCode() == auth_codes::kUserDisabled
        || error.authCode() == auth_codes::kUserNotFound;
}

} // namespace

// An empty folder must give an empty _file, since joining it with the name would yield a relative
// path in the working directory. The lambdas run when a listener starts, so they see what _load
// restored. Their outer optional says that there is a value to send, the inner one whether
// somebody is signed in; a new listener therefore hears "nobody" too.
InProcessAuth::InProcessAuth(AccountService &service, std::filesystem::path folder)
    : _service(service)
    , _file(folder.empty() ? std::filesystem::path() : folder / "auth-session.json")
    , _authState([this] { return std::optional<std::optional<AuthUser>>(currentUser()); })
    , _userChanges([this] { return std::optional<std::optional<AuthUser>>(currentUser()); })
{
    if (!folder.empty()) {
        ensureDataFolder(folder);
        _load();
    }
}

std::optional<AuthUser> InProcessAuth::currentUser() const
{
    return _session ? std::optional(_session->user) : std::nullopt;
}

async::Stream<std::optional<AuthUser>> InProcessAuth::authStateChanges()
{
    return _authState.stream();
}

async::Stream<std::optional<AuthUser>> InProcessAuth::userChanges()
{
    return _userChanges.stream();
}

QCoro::Task<IdTokenResult> InProcessAuth::idTokenResult(bool forceRefresh)
{
    co_return _freshToken(forceRefresh);
}

IdTokenResult InProcessAuth::_freshToken(bool forceRefresh)
{
    if (!_session)
        noCurrentUser();
    // Milliseconds to whole seconds, the unit of the claims: 9700999 becomes 9700.
    const std::int64_t now = _service.clock().nowMillis() / 1000;
    if (!forceRefresh) {
        try {
            const IdTokenClaims claims = _service.verifyIdToken(_session->idToken);
            // With an expiry of 10000, a token is reused at 9699 (301 seconds left) but refreshed
            // at 9700 (exactly 300 left).
            if (claims.expiresAtSeconds - now > kRefreshMarginSeconds)
                return _resultFor(_session->idToken);
        } catch (const AuthError &) {
            // Expired or from an earlier key: refresh below.
        }
    }
    try {
        const RefreshedToken refreshed = _service.refresh(_session->refreshToken);
        _session->idToken = refreshed.idToken;
        // Read again so that profile changes made since sign-in show up; without a record the user
        // data held so far stays.
        if (const auto record = _service.store().userByUid(_session->user.uid))
            _session->user = userFromRecord(*record);
        _save();
        // Only this stream is told, as the same user is still signed in.
        _userChanges.publish(currentUser());
    } catch (const AuthError &error) {
        // The session is dropped before the error goes out, so a caller that catches it already
        // finds nobody signed in.
        if (endsTheSession(error)) {
            _forget();
            throw AuthError(error.authCode(), error.what());
        }
        throw;
    }
    return _resultFor(_session->idToken);
}

QCoro::Task<std::string> InProcessAuth::idToken(bool forceRefresh)
{
    const IdTokenResult result = co_await idTokenResult(forceRefresh);
    co_return result.token;
}

QCoro::Task<AuthUser> InProcessAuth::signInWithEmailAndPassword(std::string email,
                                                                std::string password)
{
    // The service answers before _signedIn runs, so a refused sign-in leaves an existing session
    // as it was.
    co_return _signedIn(_service.signInWithPassword(email, password));
}

QCoro::Task<AuthUser> InProcessAuth::signInWithGoogle(std::string googleIdToken)
{
    co_return _signedIn(_service.signInWithGoogle(googleIdToken));
}

QCoro::Task<> InProcessAuth::signOut()
{
    if (!_session)
        co_return;
    // Must come before _forget, which destroys the refresh token passed here.
    _service.signOut(_session->refreshToken);
    _forget();
}

QCoro::Task<CallerContext> InProcessAuth::callerContext()
{
    co_return currentCaller();
}

CallerContext InProcessAuth::currentCaller()
{
    if (!_session)
        return CallerContext{};
    // Errors pass through: a session whose token cannot be refreshed does not turn into an
    // anonymous caller.
    const IdTokenResult result = _freshToken(false);
    // Checks the account as well as the token; the context is built from these claims, not from
    // the user held in the session.
    const IdTokenClaims claims = _service.verifyIdTokenAndAccount(result.token);
    return CallerContext{claims.uid, tokenClaimsToMap(claims), false, claims.email, claims.emailVerified};
}

AuthUser InProcessAuth::_signedIn(const SignInResult &result)
{
    _session = Session{userFromRecord(result.user), result.idToken, result.refreshToken};
    // Saved before publishing, so a failed save throws before any listener hears of the sign-in.
    _save();
    _authState.publish(currentUser());
    _userChanges.publish(currentUser());
    return _session->user;
}

IdTokenResult InProcessAuth::_resultFor(const std::string &token) const
{
    // The claims come from verifying the token again, so a token the service rejects throws here.
    const IdTokenClaims claims = _service.verifyIdToken(token);
    return {token, tokenClaimsToMap(claims), Timestamp{claims.issuedAtSeconds, 0},
            Timestamp{claims.expiresAtSeconds, 0}};
}

void InProcessAuth::_forget()
{
    _session.reset();
    if (!_file.empty()) {
        std::error_code ignored;
        // The overload with an error code does not throw, so the listeners below are told whatever
        // happens to the file.
        std::filesystem::remove(_file, ignored);
    }
    _authState.publish(std::nullopt);
    _userChanges.publish(std::nullopt);
}

// Restores the session without asking the service; whether its tokens still hold shows at the
// first _freshToken. It publishes nothing, as it runs in the constructor, before anyone can
// listen.
void InProcessAuth::_load()
{
    std::ifstream in(_file);
    if (!in)
        return;
    // With exceptions off, malformed text gives a discarded value, which the object check turns
    // away.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object())
        return;
    const auto uid = optionalText(json, "uid");
    const auto idToken = optionalText(json, "idToken");
    const auto refreshToken = optionalText(json, "refreshToken");
    // A session needs all three; the profile fields may be absent.
    if (!uid || !idToken || !refreshToken)
        return;
    Session session;
    session.user.uid = *uid;
    session.user.email = optionalText(json, "email");
    session.user.emailVerified = json.value("emailVerified", false);
    session.user.displayName = optionalText(json, "displayName");
    session.user.photoUrl = optionalText(json, "photoUrl");
    session.user.phoneNumber = optionalText(json, "phoneNumber");
    if (const auto it = json.find("creationTimeMillis"); it != json.end() && it->is_number_integer())
        session.user.creationTime = Timestamp::fromMillis(it->get<std::int64_t>());
    session.idToken = *idToken;
    session.refreshToken = *refreshToken;
    // Assigned only once complete, so the early returns above leave nobody signed in.
    _session = std::move(session);
}

void InProcessAuth::_save() const
{
    if (_file.empty() || !_session)
        return;
    const AuthUser &user = _session->user;
    nlohmann::json json{{"uid", user.uid},
                        {"email", optionalJson(user.email)},
                        {"emailVerified", user.emailVerified},
                        {"displayName", optionalJson(user.displayName)},
                        {"photoUrl", optionalJson(user.photoUrl)},
                        {"phoneNumber", optionalJson(user.phoneNumber)},
                        {"idToken", _session->idToken},
                        {"refreshToken", _session->refreshToken}};
    // Left out when unknown, unlike the texts, which become null; _load accepts the missing key.
    if (user.creationTime)
        json["creationTimeMillis"] = user.creationTime->toMillis();
    const std::string text = json.dump();

    // A result that tests true means the write failed.
    if (support::writePrivateFile(_file, text))
        throw BackendError(ErrorCode::Internal, "cannot save the signed-in user");
}

} // namespace veltrana::backend
