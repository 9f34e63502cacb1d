/*
 * Signs users in and out and keeps their session in three places: a subject that callers can
 * stream, the local database, and the preferences, which hold the current uid. A backend user
 * event leads to a refresh of the user document and a subscription to it; document events of the
 * current user are joined with token data into a session, published and then saved. At start the
 * saved session is restored from the stored uid instead. Work that crosses an await checks _epoch,
 * raised by signOut, and the backend's current uid. _signInGate makes document work wait for a
 * running sign-in. Instances must be owned by a shared_ptr.
 */
#include "app/auth/auth_repository.h"

#include "app/auth/google_sign_in.h"
#include "app/auth/secure_key_store.h"

#include "app/core/analytics/analytics_service.h"
#include "app/core/database/database_service.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/functions/cloud_functions_call.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/models/general_preferences.h"
#include "app/core/models/media.h"
#include "app/core/references/account_references.h"
#include "app/core/services/messaging_client_permissions.h"
#include "app/core/services/veltrana_device_info.h"
#include "app/core/utils/id_generator.h"

#include "backend/client/database.h"
#include "backend/client/functions.h"
#include "backend/client/messaging.h"
#include "backend/common/json_codec.h"
#include "lib/async/spawn.h"
#include "lib/async/timeout.h"

#include <QByteArray>
#include <QSettings>

#include <chrono>
#include <utility>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Waited before createAndOrListenToUserAccount queues at the sign-in gate. A sign-out within this
// time makes that work stop at its first _isCurrent check.
constexpr async::Duration kUserAccountDelay = 100ms;
// Pause in signOut between cancelling the document subscription and ending the backend's sign-in.
// The empty session is already published by then.
constexpr async::Duration kSignOutDelay = 1s;
// Limit for the first auth state at start when there is no current user yet;
// resolveInitialAuthState publishes the restored session after this wait.
constexpr async::Duration kLocalUserWait = 3s;
// Applied to the provider's sign-out and to its disconnect separately, so the two together may
// take up to 6 s.
constexpr async::Duration kGoogleSignOutWait = 3s;

spdlog::logger &logger() { return *sharedLogger(); }

void logError(std::string_view message, std::exception_ptr error)
{
    logWithError(logger(), LogLevel::error, message, async::describeException(error), {});
}

void logWarning(std::string_view message, std::exception_ptr error)
{
    logWithError(logger(), LogLevel::warning, message, async::describeException(error), {});
}

backend::Auth &authClient()
{
    return sl().get<backend::Auth>();
}

backend::Database &firestore()
{
    return sl().get<backend::Database>();
}

QSettings &preferences()
{
    return sl().get<QSettings>();
}

DatabaseService &localDatabase()
{
    return sl().get<DatabaseService>();
}

// Null where no provider is registered, so callers must check; googleSignIn relies on
// _ensureGoogleSignInInitialized having thrown in that case.
GoogleSignInProvider *googleProvider()
{
    return sl().isRegistered<GoogleSignInProvider>() ? &sl().get<GoogleSignInProvider>() : nullptr;
}

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

std::optional<QString> qs(const std::optional<std::string> &text)
{
    return text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
}

// A backend user as the log may show it (no token is part of it).
std::string describeUser(const std::optional<backend::AuthUser> &user)
{
    if (!user)
        return "null";
    return "AuthUser(uid: " + user->uid + ", email: " + user->email.value_or("null")
        + ", emailVerified: " + (user->emailVerified ? "true" : "false") + ")";
}

// The session as the local database keeps it. A Google identity token never reaches the
// device's storage, whatever the account carries.
backend::Map storedForm(AuthSession session)
{
    // The session was taken by value, so the token is dropped from this copy while the caller's
    // session keeps its own.
    if (session.user && session.user->googleCredential)
        session.user->googleCredential->idToken.reset();
    return records::toJsonMap(session);
}

// An empty claims map counts as no claims, and claims that cannot be read are logged instead of
// thrown, so a malformed claim does not stop the session from being built.
std::optional<FirebaseUserCustomClaims> claimsFrom(const std::optional<backend::IdTokenResult> &token,
                                                   const std::optional<AuthSession> &persisted)
{
    if (token && !token->claims.empty()) {
        try {
            return records::fromJson<FirebaseUserCustomClaims>(token->claims);
        } catch (...) {
            logError("Failed to get custom claims", std::current_exception());
        }
    }
    // None in the token, or none readable: those the persisted session carried.
    if (persisted && persisted->customClaims)
        return persisted->customClaims;
    return std::nullopt;
}

QString inQuotes(const std::optional<std::string> &text)
{
    return QLatin1Char('"') + (text ? qs(*text) : QStringLiteral("null")) + QLatin1Char('"');
}

// Missing and null values both give "null" in quotes. A value that is no string appears as its
// JSON text, so an aud of ["a","b"] is logged as that list between quotes.
QString quotedValue(const backend::Map &map, std::string_view key)
{
    const backend::Value *value = map.find(key);
    if (!value || value->isNull())
        return QStringLiteral("\"null\"");
    if (value->isString())
        return QLatin1Char('"') + qs(value->asString()) + QLatin1Char('"');
    return QLatin1Char('"') + qs(backend::toJsonText(*value)) + QLatin1Char('"');
}

// A registered implementation wins; otherwise a new wrapper around the messaging client is made
// for each call, so no state may be expected to last between calls.
std::shared_ptr<MessagingPermissions> messagingPermissions()
{
    if (sl().isRegistered<MessagingPermissions>())
        return sl().getShared<MessagingPermissions>();
    return std::make_shared<MessagingClientPermissions>(sl().getShared<backend::Messaging>());
}

// The Google sign-in provider's preparation, started once per process.
struct GoogleInitialization
{
    // The provider that the state below belongs to; a different registered provider makes
    // _ensureGoogleSignInInitialized start over.
    GoogleSignInProvider *provider = nullptr;
    // Set after the first attempt whether it succeeded or failed, so done with an error means the
    // preparation failed and is not repeated.
    bool done = false;
    // The failure of that attempt, thrown again to each later caller.
    std::exception_ptr error;
    // Held through a shared_ptr because the whole struct is overwritten while the mutex is locked;
    // the new state gets the same mutex.
    std::shared_ptr<async::AsyncMutex> running = std::make_shared<async::AsyncMutex>();
};

GoogleInitialization &googleInitialization()
{
    // One state for the process, so several repositories share a single preparation.
    static GoogleInitialization state;
    return state;
}

} // namespace

// The exception is rethrown to learn its type, since an exception_ptr cannot be inspected
// otherwise. Each of the two types has its own set of codes for a cancel; a null pointer and other
// exceptions give false.
bool isUserCancelledAuthException(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const GoogleSignInError &e) {
        return e.code() == "canceled" || e.code() == "sign_in_canceled" || e.code() == "sign_in_cancelled";
    } catch (const backend::AuthError &e) {
        return e.authCode() == "canceled" || e.authCode() == "web-context-canceled" || e.authCode() == "user-cancelled";
    } catch (...) {
        return false;
    }
}

// Returns the payload, the middle of the three dot-separated parts, as a map, and nullopt for
// whatever cannot be read. The signature is not checked: googleSignIn uses the result for a log
// line and takes no decision from it.
std::optional<backend::Map> decodeJwtClaims(const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    const QStringList parts = token->split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QString payload = parts[1];
    // JWT parts use the URL form of base64; the decoder is called with its default alphabet, which
    // has + and / in place of - and _.
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores the padding that JWTs leave out, up to a multiple of 4. A payload of 10 characters
    // leaves 2 and gets "==", one of 11 leaves 3 and gets "=", and one of 9 leaves 1, which no
    // base64 text can have.
    switch (payload.size() % 4) {
    case 1:
        return std::nullopt;
    case 2:
        payload += QStringLiteral("==");
        break;
    case 3:
        payload += QLatin1Char('=');
        break;
    default:
        break;
    }
    // With this option a character outside the alphabet fails the decoding; by default Qt would
    // skip it and return altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // fromUtf8 puts replacement characters in place of invalid bytes instead of failing, so
    // encoding the text again and comparing it reveals them.
    const QString text = QString::fromUtf8(*decoded);
    if (text.toUtf8() != *decoded)
        return std::nullopt; // not UTF-8
    try {
        backend::Value value = backend::fromJsonText(text.toStdString());
        // A payload such as [1] is valid JSON but holds no claims.
        if (!value.isMap())
            return std::nullopt;
        return value.asMap();
    } catch (...) {
        return std::nullopt;
    }
}

// ---- construction and the stream -------------------------------------------------------

AuthRepository::AuthRepository() : _sessionSubject(AuthSessionEvent::of(AuthSession{})) {}

AuthRepository::~AuthRepository() = default;

// Hands the object out already owned by a shared_ptr, which shared_from_this needs; without such
// an owner it throws std::bad_weak_ptr.
std::shared_ptr<AuthRepository> AuthRepository::create()
{
    return std::shared_ptr<AuthRepository>(new AuthRepository());
}

async::Stream<AuthSessionEvent> AuthRepository::authSessionStream() const
{
    return _sessionSubject.stream();
}

// When the latest event carries no session, the result is an empty session, so callers need no
// null check but cannot tell that case from being signed out.
AuthSession AuthRepository::latestSession() const
{
    const auto &latest = _sessionSubject.value();
    return latest.session ? *latest.session : AuthSession{};
}

void AuthRepository::_publish(AuthSession session)
{
    _sessionSubject.add(AuthSessionEvent::of(std::move(session)));
}

// The error travels as an event of the subject, so later sessions can still follow it. Until then
// it is also the latest event that latestSession looks at.
void AuthRepository::_publishError(std::exception_ptr error)
{
    _sessionSubject.add(AuthSessionEvent::failure(std::move(error)));
}

bool AuthRepository::_isSignedInAs(const QString &uid) const
{
    const auto user = authClient().currentUser();
    return user && qs(user->uid) == uid;
}

// Both tests are needed. The epoch catches a sign-out that has begun while the backend still
// reports the user, or the same user signing in again: work started at epoch 4 stays stale at 5
// although the uid matches. The uid catches a change of user that did not go through signOut.
bool AuthRepository::_isCurrent(const QString &uid, std::uint64_t epoch) const
{
    return epoch == _epoch && _isSignedInAs(uid);
}

// ---- restoring at start ----------------------------------------------------------------

QCoro::Task<AuthSession> AuthRepository::resolveInitialAuthState()
{
    // Keeps the repository alive in the coroutine frame across the awaits, even if the last
    // outside owner lets go meanwhile. The other coroutines that take self do so for the same
    // reason.
    auto self = shared_from_this();
    const QString uid = preferences().value(kCurrentlyLoggedInUid).toString();
    logger().info("Resolving initial auth state for {}", uid.toStdString());
    // A missing key reads as an empty string, so a first start and a start after signOut, which
    // clears the preferences, both end here.
    if (uid.isEmpty()) {
        _publish(AuthSession{});
        logger().info("No user logged in");
        co_return AuthSession{};
    }
    auto read = localDatabase().get(QString::fromLatin1(kAuthSessionTable), uid);
    const auto record = co_await std::move(read);
    // A stored uid without a session record counts as signed out.
    if (!record) {
        logger().info("Starting Raw session: null");
        _publish(AuthSession{});
        co_return AuthSession{};
    }
    AuthSession session = records::fromJson<AuthSession>(*record);
    // The text form, which leaves the identity token out, instead of the raw record.
    logger().info("Starting Raw session: {}", records::toString(session).toStdString());
    auto resolve = _resolveLocalFirebaseUser();
    const auto user = co_await std::move(resolve);
    // The time is renewed only if the backend's user on this device is the one the record belongs
    // to. Otherwise the session is still published, but with the time it was saved with.
    if (user && session.uid && qs(user->uid) == *session.uid) {
        session = records::copyWith(session, records::change(&AuthSession::freshlyResolvedAt,
                                                             std::optional(dateTimeAt(async::clock().now()))));
        logger().info("Restored session for {} against the locally persisted Firebase user (state: {})",
                   uid.toStdString(), records::enumName(session.state()));
    }
    _publish(session);
    // Detached, so the start does not wait for the permission request and the cloud function
    // behind it.
    async::spawn(self->_updatePushTokens());
    co_return session;
}

// Takes the current user if there is one, else the first auth state that arrives within the wait.
// An exception becomes a warning and an empty result, so the restore goes on without a confirmed
// user.
QCoro::Task<std::optional<backend::AuthUser>> AuthRepository::_resolveLocalFirebaseUser()
{
    auto self = shared_from_this();
    try {
        if (auto user = authClient().currentUser())
            co_return user;
        auto first = async::firstValue(authClient().authStateChanges(), kLocalUserWait);
        co_return co_await std::move(first);
    } catch (...) {
        logWarning("Could not resolve the local Firebase user", std::current_exception());
    }
    co_return std::nullopt;
}

// ---- following the backend's user and the user document ---------------------------------

QCoro::Task<> AuthRepository::listenToFirebaseUserChanges()
{
    auto self = shared_from_this();
    // A repeated call replaces the earlier listener; two of them would handle each user event
    // twice.
    _firebaseUserSubscription.cancel();
    // The repository owns the subscription, so a strong pointer in the callbacks would form a
    // cycle and keep both alive.
    std::weak_ptr<AuthRepository> weak = self;
    _firebaseUserSubscription = authClient().userChanges().listen(
        [weak](const std::optional<backend::AuthUser> &user) {
            if (auto repository = weak.lock())
                async::spawn(repository->_onFirebaseUser(user));
        },
        [weak](std::exception_ptr error) {
            auto repository = weak.lock();
            if (!repository)
                return;
            logError("Failed to listen from user collection: " + async::describeException(error), error);
            repository->_publishError(error);
        });
    co_return;
}

// The user is taken by value because the task goes on after the callback that received the
// reference has returned.
QCoro::Task<> AuthRepository::_onFirebaseUser(std::optional<backend::AuthUser> user)
{
    auto self = shared_from_this();
    if (!user) {
        // Reads and clears the uid in one step, so a second event without a user finds an empty
        // string and does not sign out again.
        const QString ended = std::exchange(_backendUid, QString());
        _userDocumentSubscription.cancel();
        // The backend ended the sign-in of the user the App still shows (the sign-in was
        // refused when it was confirmed, or revoked): that user is signed out as the App
        // signs out, local traces included. A sign-out of the App's own has published the
        // empty session already.
        if (!ended.isEmpty() && latestSession().uid == ended) {
            logger().warn("The backend ended the sign-in of {}; signing out", ended.toStdString());
            auto signOutNow = signOut();
            co_await std::move(signOutNow);
        }
        auto reset = analytics().reset();
        co_await std::move(reset);
        co_return;
    }
    // Recorded before the first await, so that an event without a user arriving during the work
    // below knows whose sign-in has ended.
    _backendUid = qs(user->uid);
    auto follow = createAndOrListenToUserAccount(*user);
    co_await std::move(follow);
    auto identify = analytics().identify(qs(user->uid));
    co_await std::move(identify);
}

// No record and an unreadable record both give nullopt; the second is logged. _credentialsFor
// hands either on as a missing persisted session.
QCoro::Task<std::optional<AuthSession>> AuthRepository::_persistedSessionFor(QString uid)
{
    auto self = shared_from_this();
    try {
        auto read = localDatabase().get(QString::fromLatin1(kAuthSessionTable), uid);
        const auto record = co_await std::move(read);
        if (!record)
            co_return std::nullopt;
        co_return records::fromJson<AuthSession>(*record);
    } catch (...) {
        logError("Failed to read the persisted session for " + uid.toStdString(), std::current_exception());
    }
    co_return std::nullopt;
}

// Looks for the persisted session only when no token came back, so at most one of the two is set,
// and both are empty when neither exists. The warning text is a bare pointer used after a
// suspension, so it must outlive the task, as the callers' literals do.
QCoro::Task<AuthRepository::SessionCredentials> AuthRepository::_credentialsFor(QString uid,
                                                                                const char *offlineWarning)
{
    auto self = shared_from_this();
    SessionCredentials credentials;
    try {
        auto fetch = authClient().idTokenResult(false);
        credentials.token = co_await std::move(fetch);
    } catch (...) {
        logWarning(offlineWarning, std::current_exception());
    }
    if (!credentials.token) {
        auto read = _persistedSessionFor(uid);
        credentials.persisted = co_await std::move(read);
    }
    co_return credentials;
}

// Needs a token or a persisted session in the credentials: without a token the persisted one is
// dereferenced unchecked. Both callers test for this first.
AuthSession AuthRepository::_sessionFrom(const QString &uid, const SessionCredentials &credentials,
                                         std::optional<UserAccount> account)
{
    const QDateTime now = dateTimeAt(async::clock().now());
    AuthSession session;
    session.uid = uid;
    session.token = credentials.token ? qs(credentials.token->token) : credentials.persisted->token;
    session.user = std::move(account);
    // Set anew whenever a session is built, so on document events too, and from the same clock
    // reading as freshlyResolvedAt.
    session.startedAt = now;
    session.freshlyResolvedAt = now;
    session.customClaims = claimsFrom(credentials.token, credentials.persisted);
    return session;
}

// The session is a reference and one caller passes a temporary. That works because a QCoro task
// starts running at the call and the session is read only before the first co_await; reading it
// after that would touch a destroyed object.
QCoro::Task<> AuthRepository::_saveSession(const AuthSession &session, const char *when)
{
    const QString uid = session.uid.value_or(QString());
    auto write = localDatabase().insertOrUpdate(QString::fromLatin1(kAuthSessionTable), uid, storedForm(session));
    co_await std::move(write);
    // Set after the record is written, so the stored uid does not point to a record still missing;
    // if the write throws, the preference keeps its former value.
    preferences().setValue(kCurrentlyLoggedInUid, uid);
    logger().info("Saving session for {} on {}", uid.toStdString(), when);
}

QCoro::Task<> AuthRepository::createAndOrListenToUserAccount(backend::AuthUser firebaseUser)
{
    auto self = shared_from_this();
    const QString uid = qs(firebaseUser.uid);
    // Taken before the first suspension, so that a sign-out during any await below makes the later
    // _isCurrent checks fail.
    const std::uint64_t epoch = _epoch;
    auto delay = async::timers().sleep(kUserAccountDelay);
    co_await std::move(delay);
    {
        // A sign-in still running decides first whether this user stays signed in.
        auto pass = co_await _signInGate.lock();
    }
    if (!_isCurrent(uid, epoch))
        co_return; // signed out (or a failed sign-in undone) meanwhile: nothing to keep

    try {
        std::optional<UserAccount> account;
        bool refreshed = false;
        try {
            auto refresh = _createOrRefreshUserAccount(firebaseUser, uid, std::nullopt);
            account = co_await std::move(refresh);
            refreshed = true;
        } catch (...) {
            logError("Failed to fetch user in repo stream and so trying local", std::current_exception());
        }
        // The local read stands here, steered by a flag, because C++ allows no co_await inside a
        // catch handler.
        if (!refreshed) {
            auto read = localDatabase().get(QString::fromLatin1(kAuthSessionTable), uid);
            const auto record = co_await std::move(read);
            if (record)
                account = records::fromJson<AuthSession>(*record).user;
        }

        auto fetch = _credentialsFor(uid, "Failed to resolve a fresh id token (likely offline); falling back to the "
                                          "persisted session token");
        const SessionCredentials credentials = co_await std::move(fetch);
        // With neither a token nor a stored session there is nothing to build from; the save is
        // skipped, but the document is still followed below.
        if (!credentials.token && !credentials.persisted) {
            logger().warn("No fresh token and no persisted session for {}; skipping the session save until the auth "
                          "listener can resolve one",
                          uid.toStdString());
        } else if (_isCurrent(uid, epoch)) {
            // Saves without publishing; the session reaches the stream through _onUserDocument
            // once the document subscription delivers.
            auto save = _saveSession(_sessionFrom(uid, credentials, account), "create");
            co_await std::move(save);
        }
    } catch (...) {
        const auto error = std::current_exception();
        logError("Failed to create or refresh user account", error);
        // Reported on the stream, but not the end of the work: the subscription below is still set
        // up, and its events can bring a session later.
        _publishError(error);
    }

    if (!_isCurrent(uid, epoch))
        co_return;
    // Only one user document is followed at a time, so the former subscription goes before the new
    // one is made.
    _userDocumentSubscription.cancel();
    std::weak_ptr<AuthRepository> weak = self;
    // With metadata changes: the value from the local copy, then the same from the server.
    const auto document = usersCollection(firestore()).doc(uid.toStdString());
    // The uid is captured by value, so each event is checked against the user this subscription
    // was made for and not against whoever is signed in when it arrives.
    _userDocumentSubscription = document.snapshots(backend::MetadataChanges::Include).listen(
        [weak, uid](const std::optional<UserAccount> &account) {
            if (auto repository = weak.lock())
                async::spawn(repository->_onUserDocument(uid, account));
        },
        [weak](std::exception_ptr error) {
            auto repository = weak.lock();
            if (!repository)
                return;
            logError("Failed to listen from user collection: " + async::describeException(error), error);
            repository->_publishError(error);
        });
}

QCoro::Task<> AuthRepository::_onUserDocument(QString uid, std::optional<UserAccount> account)
{
    auto self = shared_from_this();
    // A document of anybody but the signed-in user is not this session's; nor is one that
    // arrives once a sign-out has begun.
    const std::uint64_t epoch = _epoch;
    if (!_isCurrent(uid, epoch))
        co_return;
    auto fetch = _credentialsFor(uid, "Failed to resolve a fresh id token on user change (likely offline); falling "
                                      "back to the persisted session token");
    // A sign-out may begin during this await, hence the second _isCurrent check. No await stands
    // between that check and the publishing.
    const SessionCredentials credentials = co_await std::move(fetch);
    if (!credentials.token && !credentials.persisted)
        co_return;
    if (!_isCurrent(uid, epoch))
        co_return;
    // The account may be empty, when there is no document; the session then has a uid and a token
    // but no user.
    const AuthSession session = _sessionFrom(uid, credentials, account);
    // Published before the save, so listeners need not wait for the database and get the session
    // even if the write fails.
    _publish(session);
    auto save = _saveSession(session, "listen");
    co_await std::move(save);
}

// ---- the user document ------------------------------------------------------------------

QCoro::Task<UserAccount> AuthRepository::_createOrRefreshUserAccount(
    backend::AuthUser firebaseUser, QString uid, std::optional<VeltranaGoogleCredential> googleCredential)
{
    auto self = shared_from_this();
    const auto reference = usersCollection(firestore()).doc(uid.toStdString());
    // Read as a raw snapshot because the metadata is needed to tell a server answer from a cached
    // one.
    auto readExisting = firestore().get(reference.reference());
    const backend::DocumentSnapshot snapshot = co_await std::move(readExisting);
    // A local copy answered: the backend cannot be reached, and a write would wait for it.
    // The account is refreshed at the next sign-in the backend confirms.
    if (snapshot.metadata.fromCache)
        throw backend::BackendError(backend::ErrorCode::Unavailable,
                                    "The backend cannot be reached; the account is refreshed once it can");
    const std::optional<UserAccount> existing =
        snapshot.exists() ? std::optional<UserAccount>(reference.converter().read(snapshot)) : std::nullopt;

    // The Google credential keeps the account's details; its identity token is a secret
    // and is never written.
    std::optional<VeltranaGoogleCredential> credential;
    if (googleCredential) {
        // A credential already stored wins over the one from this sign-in, so its details are kept
        // and only the identity token is removed.
        credential = existing && existing->googleCredential ? *existing->googleCredential : *googleCredential;
        credential->idToken.reset();
    }

    const std::optional<ProfileCard> existingCard = existing ? existing->profileCard : std::nullopt;
    // True only when the backend user has a photo and the stored card has none, so a photo already
    // on the card is not replaced.
    const bool needsPhoto = firebaseUser.photoUrl && (!existingCard || !existingCard->photo);
    std::optional<VeltranaImage> photo;
    if (needsPhoto) {
        VeltranaImage image;
        image.resourceUrl = qs(*firebaseUser.photoUrl);
        image.sourceCanonicalId = QString::fromStdString(generateId());
        image.type = MediaType::image;
        photo = image;
    }
    ProfileCard card = existingCard ? *existingCard : ProfileCard{};
    // Empties the photo when none is needed, which does not reach the document: profileCard is
    // then missing from the field list below, and the stored card stays as it is.
    card.photo = photo;

    std::optional<VeltranaPhoneNumber> phone;
    if (firebaseUser.phoneNumber) {
        phone = VeltranaPhoneNumber::fromNormalizedNumber(qs(*firebaseUser.phoneNumber));
        phone->isVerified = true;
    }

    backend::Map data;
    data.set("email", firebaseUser.email ? backend::Value(*firebaseUser.email) : backend::Value());
    data.set("profileCard", records::toJsonMap(card));
    data.set("phoneNumber", phone ? backend::Value(records::toJsonMap(*phone)) : backend::Value());
    data.set("appleCredential", backend::Value());
    data.set("googleCredential", credential ? backend::Value(records::toJsonMap(*credential)) : backend::Value());
    data.set("accountCreationTime",
             firebaseUser.creationTime ? backend::Value(*firebaseUser.creationTime) : backend::Value());

    // Names the fields to write; data also holds nulls for values that are absent, and listing
    // those would overwrite what is stored. A password sign-in with an email, no phone number and
    // no photo writes just accountCreationTime and email.
    std::vector<backend::FieldPath> fields;
    if (needsPhoto)
        fields.emplace_back("profileCard");
    fields.emplace_back("accountCreationTime");
    if (firebaseUser.email)
        fields.emplace_back("email");
    if (phone)
        fields.emplace_back("phoneNumber");
    if (credential)
        fields.emplace_back("googleCredential");
    auto write = firestore().set(reference.reference(), std::move(data), backend::SetOptions::mergeOnly(std::move(fields)));
    co_await std::move(write);

    // Read back so that the returned account is the whole stored document, including fields this
    // method does not write.
    auto readWritten = reference.get();
    const std::optional<UserAccount> written = co_await std::move(readWritten);
    if (!written)
        throw VeltranaException("Failed to create user " + firebaseUser.email.value_or("null"));
    co_return *written;
}

// ---- signing in -------------------------------------------------------------------------

QCoro::Task<> AuthRepository::_ensureGoogleSignInInitialized()
{
    auto self = shared_from_this();
    GoogleSignInProvider *provider = googleProvider();
    if (!provider)
        throw backend::AuthError(backend::auth_codes::kOperationNotAllowed,
                                 "Google sign-in is not enabled on this system.");
    auto &state = googleInitialization();
    // A copy of the pointer, because state may be replaced below while this call holds or awaits
    // the lock.
    auto running = state.running;
    // Callers that arrive during the preparation wait here and then find done set, so initialize
    // runs once for a provider.
    auto lock = co_await running->lock();
    if (state.provider != provider) { // a provider registered anew (tests) starts afresh
        state = GoogleInitialization{provider, false, nullptr, running};
    }
    if (!state.done) {
        try {
            auto initialize = provider->initialize();
            co_await std::move(initialize);
        } catch (...) {
            // Kept instead of thrown at once, so that done is still set and later calls get the
            // same failure without a new attempt.
            state.error = std::current_exception();
        }
        state.done = true;
    }
    if (state.error)
        std::rethrow_exception(state.error);
}

QCoro::Task<> AuthRepository::googleSignIn()
{
    auto self = shared_from_this();
    try {
        auto initialized = _ensureGoogleSignInInitialized();
        co_await std::move(initialized);
        // The pointer is not checked here: the preparation above throws when no provider is
        // registered.
        auto authenticate = googleProvider()->authenticate();
        const GoogleSignInAccount account = co_await std::move(authenticate);

        logger().warn("[GoogleSignIn] Could not read Firebase options: this backend has no project options");
        // Logs whether a token exists and its length, not the token itself.
        logger().info("[GoogleSignIn] account email={} id={} idToken present={} len={}", account.email.toStdString(),
                   account.id.toStdString(), account.idToken ? "true" : "false",
                   account.idToken ? account.idToken->size() : 0);
        if (const auto claims = decodeJwtClaims(account.idToken)) {
            logger().info("[GoogleSignIn] TOKEN CLAIMS → aud={} iss={} email={}", quotedValue(*claims, "aud").toStdString(),
                       quotedValue(*claims, "iss").toStdString(), quotedValue(*claims, "email").toStdString());
        }
        // Checked before the gate is taken and before the backend is asked, since the token is
        // dereferenced below.
        if (!account.idToken) {
            logger().warn("[GoogleSignIn] idToken is NULL → on Android this means no serverClientId was passed to "
                       "GoogleSignIn.initialize(); Firebase cannot consume a null idToken. (iOS reads it from "
                       "GoogleService-Info.)");
            throw VeltranaException("Unable to sign in to Google due to missing id token");
        }
        VeltranaGoogleCredential credential;
        credential.id = account.id;
        credential.displayName = account.displayName;
        credential.email = account.email;
        credential.photoUrl = account.photoUrl;
        credential.idToken = account.idToken;

        // Taken only after the provider has answered, so an open account choice does not block
        // others. It is held to the end of the block, so createAndOrListenToUserAccount waits
        // until the sign-in is completed or undone.
        auto gate = co_await _signInGate.lock();
        auto signIn = authClient().signInWithGoogle(account.idToken->toStdString());
        const backend::AuthUser user = co_await std::move(signIn);
        auto finish = _finishSignIn(user, credential);
        co_await std::move(finish);
    } catch (const backend::AuthError &error) {
        // Adds the backend's code to the log and passes the same exception on; exceptions of other
        // types leave without this line.
        logWithError(logger(), LogLevel::error,
                     ("[GoogleSignIn] signInWithCredential FAILED → code=" + inQuotes(error.authCode())
                      + " message=" + inQuotes(std::string(error.what())))
                         .toStdString(),
                     error.what(), {});
        throw;
    }
}

QCoro::Task<> AuthRepository::passwordSignIn(QString email, QString password)
{
    auto self = shared_from_this();
    // Held until _finishSignIn is done, as in googleSignIn, so the user document is not followed
    // for a sign-in that may still be undone.
    auto gate = co_await _signInGate.lock();
    auto signIn = authClient().signInWithEmailAndPassword(email.toStdString(), password.toStdString());
    const backend::AuthUser user = co_await std::move(signIn);
    // Without a Google credential the field is left out of the write, so one stored by an earlier
    // Google sign-in remains.
    auto finish = _finishSignIn(user, std::nullopt);
    co_await std::move(finish);
}

// Expects the caller to hold _signInGate. Refreshes the user document and, if that fails, signs
// the backend out again and raises the refresh error. An offline refresh counts as a failure too,
// because a cached answer makes _createOrRefreshUserAccount throw.
QCoro::Task<> AuthRepository::_finishSignIn(backend::AuthUser user, std::optional<VeltranaGoogleCredential> credential)
{
    auto self = shared_from_this();
    // Carries the failure out of the handler, because the undo has to await and a catch block
    // cannot.
    std::exception_ptr error;
    try {
        auto refresh = _createOrRefreshUserAccount(user, qs(user.uid), std::move(credential));
        co_await std::move(refresh);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // The backend accepted the credentials but the sign-in did not complete: undo it, so
        // that no session of it stays on this device.
        try {
            auto undo = authClient().signOut();
            co_await std::move(undo);
        } catch (...) {
            // A failed undo is only logged, so the caller sees the error that caused it.
            logWarning("Failed to undo an incomplete sign-in", std::current_exception());
        }
        std::rethrow_exception(error);
    }
    _startDidSignIn();
}

void AuthRepository::_startDidSignIn()
{
    // Detached: its failure is logged by _didSignIn and then handed to the uncaught-error
    // sink by spawn(), never lost and never fatal.
    async::spawn(_didSignIn());
}

// Calls the didSignIn function with the push token and clears the stored OTP requests. The
// response stays empty when there is no user, no push permission or no token.
QCoro::Task<std::optional<CloudFunctionsResponse>> AuthRepository::_didSignIn()
{
    auto self = shared_from_this();
    std::optional<CloudFunctionsResponse> response;
    std::exception_ptr failure;
    try {
        const auto user = authClient().currentUser();
        logger().info("_firebaseAuth.currentUser: {}", describeUser(user));
        if (user && !user->uid.empty()) {
            const QString uid = qs(user->uid);
            // Repository and uid are parameters, not captures: the lambda object is gone at the
            // end of this statement, while parameters live on in the coroutine's frame. Detached,
            // so the push token work does not wait for it.
            async::spawn([](std::shared_ptr<AuthRepository> repository, QString uid) -> QCoro::Task<> {
                try {
                    auto update = repository->updateLastAcceptedTermsAndPrivacy(uid);
                    co_await std::move(update);
                } catch (...) {
                    logError("Failed to update last accepted terms and privacy", std::current_exception());
                }
            }(self, uid));

            auto getToken = _getPushToken();
            const auto token = co_await std::move(getToken);
            if (!token || !token->token) {
                logger().info("Firebase messaging token is null");
            } else {
                try {
                    QVariantMap params;
                    params.insert(QStringLiteral("firebaseMessagingToken"), *token->token);
                    params.insert(QStringLiteral("apnsToken"),
                                  token->apnsToken ? QVariant(*token->apnsToken) : QVariant());
                    auto call = makeCloudFunctionsCall(sl().get<backend::Functions>(), QStringLiteral("didSignIn"),
                                                       params);
                    response = co_await std::move(call);
                } catch (...) {
                    // Remembered so that the OTP table is still emptied before the failure is
                    // raised.
                    failure = std::current_exception();
                    logError("Failed to call didSignIn", failure);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike. If the deletion itself throws, its exception is the
    // one that leaves.
    auto empty = localDatabase().deleteAll(QString::fromLatin1(kOtpRequestTable));
    co_await std::move(empty);
    if (failure)
        std::rethrow_exception(failure);
    co_return response;
}

// ---- push tokens ------------------------------------------------------------------------

QCoro::Task<std::optional<FirebaseMessagingToken>> AuthRepository::_getPushToken()
{
    auto self = shared_from_this();
    logger().info("requesting permission...");
    // The permission request lies outside the try block, so its exceptions reach the caller,
    // whereas a failure to get the token is logged and gives an empty result.
    const std::shared_ptr<MessagingPermissions> permissions = messagingPermissions();
    auto request = FirebaseMessagingPermissionGuard::requestPermission(*permissions, sharedLogger());
    const PushPermissionSettings settings = co_await std::move(request);
    logger().info("Push Authorization Status: {}", records::enumName(settings.authorizationStatus));
    // Provisional permission is enough for a token; with any other status the token is not asked
    // for.
    if (settings.authorizationStatus != AuthorizationStatus::authorized
        && settings.authorizationStatus != AuthorizationStatus::provisional)
        co_return std::nullopt;
    try {
        auto getToken = sl().get<backend::Messaging>().getToken();
        const auto deviceToken = co_await std::move(getToken);
        FirebaseMessagingToken token;
        token.debug = false;
        // May stay empty when messaging has no token. Callers therefore check both the result and
        // this field, and they send a null apnsToken, since it is not set here.
        token.token = qs(deviceToken);
        token.platform = QString::fromLatin1(kPlatformName);
        co_return token;
    } catch (...) {
        logError("unable to request notifications", std::current_exception());
    }
    co_return std::nullopt;
}

QCoro::Task<> AuthRepository::_updatePushTokens()
{
    auto self = shared_from_this();
    auto getToken = _getPushToken();
    const auto token = co_await std::move(getToken);
    if (!token || !token->token) {
        logger().info("Firebase messaging token is null");
        co_return;
    }
    try {
        QVariantMap params;
        params.insert(QStringLiteral("firebaseMessagingToken"), *token->token);
        params.insert(QStringLiteral("apnsToken"), token->apnsToken ? QVariant(*token->apnsToken) : QVariant());
        params.insert(QStringLiteral("platform"), QString::fromLatin1(kPlatformName));
        auto call = makeCloudFunctionsCall(sl().get<backend::Functions>(),
                                           QStringLiteral("updateFirebaseMessagingTokens"), params);
        co_await std::move(call);
    } catch (...) {
        // Only a warning: the restored session does not depend on the push tokens being delivered.
        logWarning("Failed to update push tokens", std::current_exception());
    }
}

// signOut calls this while the backend still has a current user and before deleteToken, because
// the token to be removed is read from messaging here.
QCoro::Task<> AuthRepository::_removeMessagingTokenFromAccount()
{
    auto self = shared_from_this();
    auto getToken = sl().get<backend::Messaging>().getToken();
    const auto token = co_await std::move(getToken);
    if (!token || token->empty())
        co_return;
    QVariantMap params;
    params.insert(QStringLiteral("firebaseMessagingToken"), QString::fromStdString(*token));
    auto call = makeCloudFunctionsCall(sl().get<backend::Functions>(), QStringLiteral("removeFirebaseMessagingToken"),
                                       params);
    co_await std::move(call);
}

// ---- account writes ---------------------------------------------------------------------

QCoro::Task<> AuthRepository::updateUser(UserAccount account, std::vector<backend::FieldPath> mergeFields)
{
    auto self = shared_from_this();
    const auto user = authClient().currentUser();
    if (!user)
        throw VeltranaException("Not logged in");
    const auto reference = usersCollection(firestore()).doc(user->uid);
    // An empty list merges the whole account into the document; otherwise only the named fields
    // are written, and the rest of the account is ignored.
    auto write = mergeFields.empty() ? reference.set(account, backend::SetOptions::mergeAll())
                                     : reference.set(account, backend::SetOptions::mergeOnly(std::move(mergeFields)));
    co_await std::move(write);
}

QCoro::Task<> AuthRepository::updateLastAcceptedTermsAndPrivacy(QString uid)
{
    auto self = shared_from_this();
    const auto reference = generalPreferencesDocument(firestore(), uid.toStdString());
    auto read = firestore().get(reference.reference());
    const auto snapshot = co_await std::move(read);
    // A missing document is created with initial preferences, timed by this device's clock; an
    // existing one gets just the two acceptance times, set by the server.
    if (!snapshot.exists()) {
        auto write = reference.set(GeneralPreferences::initial(dateTimeAt(async::clock().now())));
        co_await std::move(write);
    } else {
        // Each path has two segments and so addresses a field inside encountersPreferences; the
        // other preferences in that map stay untouched.
        backend::FieldUpdates updates;
        updates.emplace_back(backend::FieldPath({std::string("encountersPreferences"),
                                                 std::string("lastAcceptedPrivacyPolicyAt")}),
                             backend::FieldValue::serverTimestamp());
        updates.emplace_back(
            backend::FieldPath({std::string("encountersPreferences"), std::string("lastAcceptedTermsAt")}),
            backend::FieldValue::serverTimestamp());
        auto update = reference.update(std::move(updates));
        co_await std::move(update);
    }
    logger().info("Last accepted terms and privacy policy timestamp for {} successfully updated", uid.toStdString());
}

// ---- signing out ------------------------------------------------------------------------

QCoro::Task<> AuthRepository::signOut()
{
    // Also keeps this valid for the first step below, which captures the bare pointer.
    auto self = shared_from_this();
    // From here on nothing still under way for the leaving user publishes or saves a session.
    ++_epoch;
    // Both token calls come before the backend's sign-out. They are skipped when the backend has
    // already ended the sign-in, as when _onFirebaseUser calls this method. A failure of either is
    // logged and does not hold up the sign-out.
    if (authClient().currentUser()) {
        try {
            auto detach = _removeMessagingTokenFromAccount();
            co_await std::move(detach);
        } catch (...) {
            logError("Failed to detach messaging token on sign out", std::current_exception());
        }
        try {
            auto forget = sl().get<backend::Messaging>().deleteToken();
            co_await std::move(forget);
        } catch (...) {
            logWarning("Failed to delete firebase messaging token", std::current_exception());
        }
    }
    // Comes before the slow steps, so listeners see the sign-out at once. It also stops
    // _onFirebaseUser from signing out a second time: when the backend's event without a user
    // arrives, the latest session no longer has the ended uid.
    _publish(AuthSession{});

    // Every step runs, whatever an earlier one did; the first failure is raised at the end.
    const std::vector<std::function<QCoro::Task<>()>> steps{
        [this]() -> QCoro::Task<> {
            // Cancelled before the backend's sign-out, so no further document events are handled
            // while the local data is being removed.
            _userDocumentSubscription.cancel();
            co_return;
        },
        []() { return async::timers().sleep(kSignOutDelay); },
        []() { return authClient().signOut(); },
        []() -> QCoro::Task<> {
            // Removes the current uid with everything else, so the next start finds no user to
            // restore.
            preferences().clear();
            co_return;
        },
        []() { return sl().get<SecureKeyStore>().deleteAll(); },
        []() { return localDatabase().wipeDatabase(); },
        []() -> QCoro::Task<> {
            // Must follow the clearing step, which would erase the flag again; sync then writes
            // the preferences out without waiting for the event loop.
            preferences().setValue(kIsFreshInstall, false);
            preferences().sync();
            co_return;
        },
    };
    // Holds the first failure only: if the backend's sign-out and the database wipe both fail, the
    // caller gets the sign-out's exception, and the wipe's is dropped.
    std::exception_ptr failure;
    for (const auto &step : steps) {
        try {
            // Started inside the try block, so a service lookup that throws before a task exists
            // is also recorded and the next step still runs.
            auto run = step();
            co_await std::move(run);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }

    // Runs even after a failed step. Its own errors are only logged, and since both calls share
    // one try block, a sign-out that fails or times out skips the disconnect.
    if (GoogleSignInProvider *provider = googleProvider()) {
        try {
            auto googleSignOut = async::withTimeout(provider->signOut(), kGoogleSignOutWait);
            co_await std::move(googleSignOut);
            auto googleDisconnect = async::withTimeout(provider->disconnect(), kGoogleSignOutWait);
            co_await std::move(googleDisconnect);
        } catch (...) {
            logWarning("Google sign-out/disconnect skipped", std::current_exception());
        }
    }
    // Raised last, so the caller learns of the failure after all the clean-up has been attempted.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace veltrana
