#pragma once

// The signed-in identity of the App.
//
// AuthRepository restores the last session at start, follows the backend's user and the
// user document users/{uid}, creates or refreshes that document at every sign-in, signs
// in with Google (through the GoogleSignInProvider, when one is registered) or with
// e-mail and password, registers and removes the device's push token, records the
// acceptance of terms and privacy policy, and signs out in a fixed order that empties
// every local trace of the user. It publishes every session (or failure) on one replaying
// stream, and keeps the latest session of each user in the local database (table
// "tAuthSession", key = uid), the uid of the last saved one in the preference
// "currentlyLoggedInUid".
//
// Services come from sl() at the moment of each call: backend::Auth, backend::Database,
// backend::Functions, backend::Messaging, QSettings (preferences), SecureKeyStore,
// DatabaseService, AnalyticsService, the logger (spdlog::logger when registered, else the
// shared one), and optionally GoogleSignInProvider and MessagingPermissions (else the
// messaging client's own permissions). Waiting (100 ms, 1 s, 3 s) runs on the App's
// timers (veltrana::async::timers()).
//
// Sign-in: the backend's failure reaches the caller unchanged (AuthError with its code).
// A sign-in that fails after the backend accepted the credentials (the user document
// cannot be written, the connection drops) is undone: the backend session is signed out
// again, and no session record, "currentlyLoggedInUid" or backend session file is left
// behind. The identity token of a Google credential is never written to the user document
// or the local database.
//
// Detached work ("didSignIn", push tokens, terms acceptance, stream handlers) runs through
// async::spawn(): a failure there is logged and handed to the uncaught-error sink
// (setErrorSink, wired to the shell's uncaught-error tracker at start), never lost and
// never fatal.
//
// Secrets (identity tokens, push tokens, passwords) are never logged.
//
// Life cycle: owned by std::shared_ptr (create()); every coroutine keeps it alive while
// it runs. Thread rules: main thread only.

#include "app/auth/auth_session.h"

#include "app/core/functions/cloud_functions_records.h"
#include "app/core/models/shared_records.h"

#include "backend/client/auth.h"
#include "backend/common/path.h"
#include "lib/async/async_mutex.h"
#include "lib/async/replay_subject.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

inline constexpr const char *kCurrentlyLoggedInUid = "currentlyLoggedInUid";
inline constexpr const char *kIsFreshInstall = "isFreshInstall";
inline constexpr const char *kAuthSessionTable = "tAuthSession";
inline constexpr const char *kOtpRequestTable = "tOTPRequest";

// One event of the session stream: a session, or a failure of the streams behind it
// (which does not end the stream).
struct AuthSessionEvent
{
    std::optional<AuthSession> session;
    std::exception_ptr error;

    static AuthSessionEvent of(AuthSession s) { return {std::move(s), nullptr}; }
    static AuthSessionEvent failure(std::exception_ptr e) { return {std::nullopt, std::move(e)}; }
};

class AuthRepository : public std::enable_shared_from_this<AuthRepository>
{
public:
    // A repository whose stream is seeded with the empty session.
    static std::shared_ptr<AuthRepository> create();
    virtual ~AuthRepository();

    // Every session and failure; a new listener receives the latest event first.
    async::Stream<AuthSessionEvent> authSessionStream() const;
    // The latest session published (the empty one until another is).
    AuthSession latestSession() const;

    // Restores the session of "currentlyLoggedInUid" from the local database, refreshed
    // (freshlyResolvedAt = now) when the backend's user of this device is the same user,
    // waiting at most 3 s for the backend to report its user; publishes and returns it.
    // With no uid or no stored record: the empty session. Failures of the record read or
    // of decoding reach the caller.
    QCoro::Task<AuthSession> resolveInitialAuthState();

    // (Re)subscribes to the backend's user: with a user, createAndOrListenToUserAccount
    // and the analytics identity; without, the user-document listening ends and analytics
    // is reset. When the backend ends the sign-in of the user whose session is shown (a
    // sign-in it refuses when confirming it after an offline start, or revokes), that
    // user is signed out as signOut() does.
    QCoro::Task<> listenToFirebaseUserChanges();

    // Refreshes the user document, saves the session and follows the document, metadata
    // changes included (each value publishes a fresh session). While the backend cannot be
    // reached (the document read answers from the local copy) the document is not
    // written: the session is built from the stored one and the document followed from the
    // local copy. Nothing is saved or followed once the user is no longer the backend's
    // signed-in user.
    QCoro::Task<> createAndOrListenToUserAccount(backend::AuthUser firebaseUser);

    QCoro::Task<> googleSignIn();
    QCoro::Task<> passwordSignIn(QString email, QString password);

    // Writes the signed-in user's account: every non-null field merged when mergeFields
    // is empty, else exactly those field paths. VeltranaException "Not logged in" when
    // nobody is signed in.
    QCoro::Task<> updateUser(UserAccount account, std::vector<backend::FieldPath> mergeFields);

    QCoro::Task<> updateLastAcceptedTermsAndPrivacy(QString uid);

    // Detaches the push token, publishes the empty session, then (every step runs even
    // when an earlier one failed; the first failure is raised at the end): ends the
    // user-document listening, waits 1 s, signs out of the backend, clears the
    // preferences, empties the secure key store, wipes the local database and stores
    // "isFreshInstall" = false; last signs out of Google (at most 3 s for each step).
    QCoro::Task<> signOut();

protected:
    AuthRepository();

private:
    // What a session is built from: a fresh identity token, or else the persisted session.
    struct SessionCredentials
    {
        std::optional<backend::IdTokenResult> token;
        std::optional<AuthSession> persisted;
    };

    QCoro::Task<std::optional<backend::AuthUser>> _resolveLocalFirebaseUser();
    QCoro::Task<SessionCredentials> _credentialsFor(QString uid, const char *offlineWarning);
    static AuthSession _sessionFrom(const QString &uid, const SessionCredentials &credentials,
                                    std::optional<UserAccount> account);
    QCoro::Task<> _onFirebaseUser(std::optional<backend::AuthUser> user);
    QCoro::Task<> _onUserDocument(QString uid, std::optional<UserAccount> account);
    QCoro::Task<std::optional<AuthSession>> _persistedSessionFor(QString uid);
    QCoro::Task<UserAccount> _createOrRefreshUserAccount(backend::AuthUser firebaseUser, QString uid,
                                                         std::optional<VeltranaGoogleCredential> googleCredential);
    QCoro::Task<> _finishSignIn(backend::AuthUser user, std::optional<VeltranaGoogleCredential> credential);
    QCoro::Task<> _ensureGoogleSignInInitialized();
    QCoro::Task<std::optional<CloudFunctionsResponse>> _didSignIn();
    QCoro::Task<std::optional<FirebaseMessagingToken>> _getPushToken();
    QCoro::Task<> _updatePushTokens();
    QCoro::Task<> _removeMessagingTokenFromAccount();
    QCoro::Task<> _saveSession(const AuthSession &session, const char *when);
    void _publish(AuthSession session);
    void _publishError(std::exception_ptr error);
    void _startDidSignIn();
    bool _isSignedInAs(const QString &uid) const;
    // Signed in as uid, and no sign-out began since `epoch` was read.
    bool _isCurrent(const QString &uid, std::uint64_t epoch) const;

    async::Subscription _firebaseUserSubscription;
    async::Subscription _userDocumentSubscription;
    async::ReplaySubject<AuthSessionEvent> _sessionSubject;
    // Held by a sign-in from before the backend is asked until it succeeded or was undone;
    // the backend-user handler passes it before it saves anything.
    async::AsyncMutex _signInGate;
    // Counts the sign-outs begun; work that started before one must not bring the session back.
    std::uint64_t _epoch = 0;
    // The backend's user last reported by the user stream ("" for none).
    QString _backendUid;
};

// Was the error a person cancelling a sign-in: a GoogleSignInError "canceled",
// "sign_in_canceled" or "sign_in_cancelled"; a backend AuthError "canceled",
// "web-context-canceled" or "user-cancelled".
bool isUserCancelledAuthException(std::exception_ptr error);

// The payload of an identity token (the middle part, Base64url), when it decodes to a JSON
// object; for diagnostics only.
std::optional<backend::Map> decodeJwtClaims(const std::optional<QString> &token);

} // namespace veltrana
