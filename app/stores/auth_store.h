#pragma once

// The reactive face of the AuthRepository, for the whole life of the App.
//
// On creation it restores the session (init(): at least 1 s, the restore and the delay
// running side by side, then it follows the repository's session stream and the backend's
// user) and sets `initialised` in every case; a failure of start-up stays in `exception`.
// Every session the repository publishes lands in `session` (and clears `exception`), is
// handed to analytics as the user's properties at once, and restarts the 750 ms settle
// timer whose only effect is `busy` = false. The sign-in, profile-update and sign-out
// actions set and clear their own flags and report their analytics events.
//
// Failures: start-up, the session stream and the e-mail sign-in keep theirs in
// `exception` (the sign-in screen shows signInErrorText(exception), never the error's full
// text form); Google sign-in failures go to the caller's onError (a person cancelling is
// no failure); profile updates to both; signOut() raises the repository's failure.
//
// The repository, the logger and the analytics service come from sl() at each call.
// Time (the 1 s start, the 750 ms settle timer) runs on veltrana::async::timers().
//
// Thread rules: main thread only. Life cycle: see StoreBase.

#include "app/auth/auth_session.h"
#include "app/stores/store_base.h"

#include "backend/common/path.h"
#include "lib/async/async_mutex.h"
#include "lib/async/clock.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <vector>

namespace veltrana {

// A request for a one-time sign-in code by text message; the App never makes one.
struct OtpCodeRequest
{
    QString verificationId{};
    std::optional<QDateTime> requestedAt{};

    bool operator==(const OtpCodeRequest &) const = default;
};

class AuthStore final : public StoreBase
{
public:
    // A store that has started init() (not awaited).
    static std::shared_ptr<AuthStore> create();

    rx::Observable<bool> initialised{elementName("initialised"), false};
    rx::Observable<std::optional<AuthSession>> session{elementName("session")};
    rx::Observable<bool> signingOut{elementName("signingOut"), false};
    rx::Observable<bool> attemptingSendingPhoneAuthCode{elementName("attemptingSendingPhoneAuthCode"), false};
    rx::Observable<bool> attemptingPhoneNumberSignIn{elementName("attemptingPhoneNumberSignIn"), false};
    rx::Observable<bool> attemptingGoogleSignIn{elementName("attemptingGoogleSignIn"), false};
    rx::Observable<bool> attemptingAppleSignIn{elementName("attemptingAppleSignIn"), false};
    rx::Observable<bool> attemptingLinkProvider{elementName("attemptingLinkProvider"), false};
    rx::Observable<bool> attemptingPasswordSignIn{elementName("attemptingPasswordSignIn"), false};
    rx::Observable<bool> attemptingPasswordSignUp{elementName("attemptingPasswordSignUp"), false};
    rx::Observable<bool> deletingAccount{elementName("deletingAccount"), false};
    rx::Observable<std::optional<double>> profilePictureUploadProgress{elementName("profilePictureUploadProgress")};
    rx::ObservableMap<QString, QList<OtpCodeRequest>> otpRequestListMap{elementName("otpRequestListMap")};

    rx::Computed<bool> profilePictureUploading{elementName("profilePictureUploading"),
                                               [this] { return profilePictureUploadProgress.get().has_value(); }};
    // The session is authenticated or partial: the signed-in part of the App may start.
    rx::Computed<bool> isSomewhatAuthenticated{elementName("isSomewhatAuthenticated"), [this] {
                                                   const AuthStateType s = _state();
                                                   return s == AuthStateType::authenticated
                                                       || s == AuthStateType::partial;
                                               }};
    rx::Computed<bool> isFullyAuthenticated{elementName("isFullyAuthenticated"),
                                            [this] { return _state() == AuthStateType::authenticated; }};
    rx::Computed<bool> isSessionResolving{elementName("isSessionResolving"),
                                          [this] { return _state() == AuthStateType::stale; }};

    QCoro::Task<> init();
    QCoro::Task<> listenToAuthSession();
    // onError receives the failure; without one the failure is raised to the caller.
    // onSuccess runs once the backend accepted the Google credential.
    QCoro::Task<> attemptGoogleSignIn(std::function<void(std::exception_ptr)> onError = {},
                                      std::function<void()> onSuccess = {});
    // The sign-in screen passes the e-mail trimmed and the password as typed.
    QCoro::Task<> attemptPasswordSignIn(QString email, QString password);
    // Writes `fields` of the account (all of them when empty).
    QCoro::Task<> attemptUpdateUser(UserAccount account, std::vector<backend::FieldPath> fields,
                                    std::function<void(std::exception_ptr)> onError = {},
                                    std::function<void()> onSuccess = {});
    QCoro::Task<> signOut();

    std::string toString() const;

    // The 22 user properties analytics receives for a session (null where the user, its
    // profile card or the field is absent).
    static QVariantMap userProperties(const AuthSession &session);

    // How long after the last session value `busy` is cleared.
    static constexpr async::Duration kSettleDelay{750};
    // The shortest start-up.
    static constexpr async::Duration kMinimumInitTime{1000};

protected:
    QCoro::Task<> onDispose() override;

private:
    AuthStore();
    AuthStateType _state() const;
    void _onSession(const AuthSession &value);
    void _onSessionError(std::exception_ptr error);

    async::Subscription _sessionSubscription;
    std::map<QString, async::Subscription> _codeRequestSubscriptions;
    async::AsyncMutex _guard;
    async::TimerHandle _settleTimer;
};

// The store the signed-out part of the App offers; no action changes it.
class SignInStore final : public StoreBase
{
public:
    static std::shared_ptr<SignInStore> create();

    rx::Observable<std::optional<QString>> email{elementName("email")};
    rx::Observable<std::optional<QString>> password{elementName("password")};
    rx::Observable<VeltranaCountry> countryCode;
    rx::Observable<std::optional<QString>> phoneNumber{elementName("phoneNumber")};

    // The password never appears in it.
    std::string toString() const;

private:
    SignInStore();
};

} // namespace veltrana
