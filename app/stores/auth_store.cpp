/*
 * Holds the signed-in session and runs the sign-in, sign-out and account update flows against
 * AuthRepository, reporting progress through observable flags. At start-up the stored session is
 * restored first and the session stream is followed after that; the sign-in methods do not set the
 * session themselves, it arrives through the stream. Each flow catches its failure, resets its
 * flags unless the store was disposed meanwhile, and then keeps, hands over or raises the error by
 * its own rule. Analytics user properties are sent in the background. SignInStore holds the
 * sign-in form's fields.
 */
#include "app/stores/auth_store.h"

#include "app/auth/auth_repository.h"
#include "app/stores/shortest_start.h"

#include "app/core/analytics/analytics_event.h"
#include "app/core/analytics/analytics_service.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/records/record.h"

#include "lib/async/spawn.h"
#include "lib/support/start_marks.h"

#include <QStringList>

namespace veltrana {

namespace {

spdlog::logger &storeLog() { return *sharedLogger(); }

AuthRepository &authRepository()
{
    return sl().get<AuthRepository>();
}

// A missing text becomes an invalid QVariant, which stays distinct from an empty string.
QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// The member pointer picks which list of the card is read, so one helper serves lists of different
// types. No card gives an invalid QVariant, while a card with an empty list gives an empty string
// list.
template<typename T, typename F>
QVariant listOf(const std::optional<ProfileCard> &card, QList<T> ProfileCard::*member, F text)
{
    if (!card)
        return QVariant();
    QStringList out;
    for (const auto &item : (*card).*member)
        out << text(item);
    return out;
}

// Runs an analytics call in the background; analytics never disturbs the store.
void inBackground(std::function<QCoro::Task<>(AnalyticsService &)> call)
{
    // The coroutine lambda captures nothing and takes the call as a parameter: parameters live in
    // the coroutine's frame, whereas captures would be gone with the temporary lambda once this
    // statement ends and the coroutine is still suspended.
    async::spawn([](std::function<QCoro::Task<>(AnalyticsService &)> run) -> QCoro::Task<> {
        try {
            // The service is looked up inside the try, so a failing lookup is logged like a
            // failing send.
            auto call = run(sl().get<AnalyticsService>());
            co_await std::move(call);
        } catch (...) {
            logWithError(storeLog(), LogLevel::error, "Failed to send to analytics",
                         async::describeException(std::current_exception()), {});
        }
    }(std::move(call)));
}

QString sessionUid(const std::optional<AuthSession> &session)
{
    return session && session->uid ? *session->uid : QString();
}

QVariant sessionEmail(const std::optional<AuthSession> &session)
{
    return session && session->user ? optionalText(session->user->email) : QVariant();
}

} // namespace

// ---- AuthStore ------------------------------------------------------------------------

AuthStore::AuthStore() : StoreBase("AuthStore", ActionNames::bare) {}

std::shared_ptr<AuthStore> AuthStore::create()
{
    // init() is started here and not in the constructor because the store refers to itself through
    // shared ownership, which exists only once the shared_ptr is made. The caller gets the store
    // without waiting for the restore and can watch `initialised`.
    auto store = std::shared_ptr<AuthStore>(new AuthStore());
    async::spawn(store->init());
    return store;
}

AuthStateType AuthStore::_state() const
{
    // Before the restore has finished there is no session, which reads as unauthenticated just
    // like a signed-out user.
    const auto &current = session.get();
    return current ? current->state() : AuthStateType::unauthenticated;
}

QCoro::Task<> AuthStore::init()
{
    // Keeps the store alive across the awaits below, even if its owner lets go of it meanwhile.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("init"));
    mobxTrack("init");
    std::exception_ptr failure;
    try {
        // The restore and the shortest start-up run side by side; both are waited for. The
        // App's start counts the shortest start-up from when it began to start its services.
        const async::Duration shortest = ShortestStartFrom::remaining(kMinimumInitTime, async::clock().now());
        // Both tasks are created before either is awaited, so the waits overlap instead of adding
        // up. With 300 ms of the shortest start-up left, a restore of 100 ms ends after 300 ms and
        // one of 500 ms after 500 ms.
        auto restore = authRepository().resolveInitialAuthState();
        auto minimum = async::timers().sleep(shortest);
        std::optional<AuthSession> restored;
        std::exception_ptr restoreFailure;
        try {
            restored = co_await action.await(std::move(restore));
        } catch (...) {
            // The error is held back until the shortest start-up is over, so a failed restore
            // keeps to the same minimum time as a good one.
            restoreFailure = std::current_exception();
        }
        markStartStage("session-restored");
        co_await action.await(std::move(minimum));
        markStartStage("shortest-start-over");
        // Raising the error here skips setting the session and starting both listeners; the outer
        // catch takes it from there.
        if (restoreFailure)
            std::rethrow_exception(restoreFailure);
        // The store may have been disposed during the awaits, and its observables are then left
        // alone.
        if (!isDisposed())
            session.set(std::move(restored));
        auto listenSessions = listenToAuthSession();
        co_await action.await(std::move(listenSessions));
        auto listenUsers = authRepository().listenToFirebaseUserChanges();
        co_await action.await(std::move(listenUsers));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logWithError(storeLog(), LogLevel::error, "Failed to init auth store: " + describe(failure),
                     describe(failure), {});
        // The error is stored before `initialised` turns true, so whoever reacts to `initialised`
        // already finds it.
        if (!isDisposed())
            exception.set(toException(failure));
    }
    markStartStage("auth-initialised");
    // Set after a failure as well; otherwise anything waiting for the start-up to end would wait
    // forever.
    if (!isDisposed())
        initialised.set(true);
    if (failure) {
        // Rethrowing is how the type of a stored exception is tested. A std::exception is
        // swallowed here, since it has been logged and stored, while any other type leaves the
        // coroutine.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &) {
            // kept in `exception`
        }
        // anything else is raised again (and reaches the uncaught-error sink)
    }
}

QCoro::Task<> AuthStore::listenToAuthSession()
{
    auto self = keepAlive();
    mobxTrack("listenToAuthSession");
    // A repeated call replaces the earlier subscription, so events are not handled twice.
    _sessionSubscription.cancel();
    listenInto<AuthSessionEvent>(
        _sessionSubscription, authRepository().authSessionStream(), "listenToAuthSession",
        [this](const AuthSessionEvent &event) {
            // An event can carry an error as a normal delivery, apart from a failure of the stream
            // itself; both end in _onSessionError. An error wins over a session in the same event,
            // and an event with neither changes nothing.
            if (event.error)
                _onSessionError(event.error);
            else if (event.session)
                _onSession(*event.session);
        },
        [this](std::exception_ptr error) { _onSessionError(error); });
    co_return;
}

void AuthStore::_onSession(const AuthSession &value)
{
    // A new session also clears the last error, so a message from an earlier failed attempt does
    // not outlive a successful one.
    session.set(value);
    exception.set(nullptr);

    const auto card = value.user ? value.user->profileCard : std::nullopt;
    const QString name = card && card->nameCard ? card->nameCard->displayName() : QStringLiteral("null");
    const std::string claims =
        value.customClaims ? records::toString(*value.customClaims).toStdString() : std::string("null");
    storeLog().info("Auth state changes: {}\nIs user authenticated? Auth type: {}\nInitialising: {}\nException: "
                    "{}\nBusy: {}\nUID: {}\nClaims: {}",
                    name.toStdString(), records::enumName(value.state()), initialised.peek() ? "true" : "false",
                    exception.peek() ? describe(exception.peek()) : std::string("null"),
                    busy.peek() ? "true" : "false", value.uid.value_or(QStringLiteral("null")).toStdString(), claims);

    // The properties are built from this event's value now, and the background call keeps its own
    // copy, so a later session cannot change what is sent.
    const QVariantMap properties = userProperties(value);
    inBackground([properties](AnalyticsService &service) -> QCoro::Task<> {
        auto send = service.setUserProperties(properties);
        co_await std::move(send);
    });

    // The timer holds only a weak pointer: it does not prolong the store's life, and it does
    // nothing when the store is gone or disposed by the time it fires.
    std::weak_ptr<StoreBase> weak = weak_from_this();
    _settleTimer = async::timers().singleShot(kSettleDelay, [weak]() {
        auto self = std::static_pointer_cast<AuthStore>(weak.lock());
        if (!self || self->isDisposed())
            return;
        // The callback runs later, outside the action that delivered the session, so it opens one
        // of its own for the change.
        rx::Action action(self->elementName("settle"));
        self->busy.set(false);
    });
}

void AuthStore::_onSessionError(std::exception_ptr error)
{
    logWithError(storeLog(), LogLevel::error, "Error on user changes stream " + describe(error), describe(error), {});
    // An error ends the busy state at once, without the settle delay that follows a session.
    busy.set(false);
    // Only errors derived from std::exception are kept in `exception`; others are just logged, and
    // the previous value stays.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &) {
        exception.set(error);
    } catch (...) {
    }
}

QCoro::Task<> AuthStore::attemptGoogleSignIn(std::function<void(std::exception_ptr)> onError,
                                             std::function<void()> onSuccess)
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName("attemptGoogleSignIn"));
    mobxTrack("attemptGoogleSignIn");
    busy.set(true);
    attemptingGoogleSignIn.set(true);
    std::exception_ptr failure;
    try {
        auto signIn = authRepository().googleSignIn();
        co_await action.await(std::move(signIn));
        // The ids come from the session held at this moment, which the stream sets, not from the
        // sign-in's result. Without a session the user id is an empty string and the email an
        // invalid QVariant.
        genericTrack(QStringLiteral("Google Sign In Successful"),
                     {{QStringLiteral("signInMethod"), QStringLiteral("google")},
                      {QStringLiteral("userId"), sessionUid(session.peek())},
                      {QStringLiteral("userEmail"), sessionEmail(session.peek())}});
        // The callback runs inside the try, so an exception it throws is handled like a failed
        // sign-in.
        if (onSuccess)
            onSuccess();
    } catch (...) {
        failure = std::current_exception();
    }
    // The outcome is decided first and raised last, so that the flags below are reset before the
    // error leaves. A cancellation is only logged and tracked, other errors go to onError, and
    // without onError they are raised to the caller.
    bool raise = false;
    if (failure) {
        if (isUserCancelledAuthException(failure)) {
            storeLog().info("Google sign-in cancelled by the user");
            genericTrack(QStringLiteral("Google Sign In Cancelled"));
        } else {
            logFailure("Failed to sign in with Google", failure);
            if (onError)
                onError(failure);
            else
                raise = true;
        }
    }
    if (!isDisposed()) {
        attemptingGoogleSignIn.set(false);
        busy.set(false);
    }
    if (raise)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthStore::attemptPasswordSignIn(QString email, QString password)
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName("attemptPasswordSignIn"));
    mobxTrack("attemptPasswordSignIn");
    busy.set(true);
    attemptingPasswordSignIn.set(true);
    // The old error is cleared before the attempt. A failure of this one is not raised to the
    // caller but ends in `exception`, which is where the caller has to look.
    exception.set(nullptr);
    std::exception_ptr failure;
    try {
        // The password is moved into the repository call and is not needed here again, while the
        // email is copied because the tracking below still uses it.
        auto signIn = authRepository().passwordSignIn(email, std::move(password));
        co_await action.await(std::move(signIn));
        genericTrack(QStringLiteral("Password Sign In Successful"),
                     {{QStringLiteral("signInMethod"), QStringLiteral("password")},
                      {QStringLiteral("email"), email},
                      {QStringLiteral("userId"), sessionUid(session.peek())},
                      {QStringLiteral("userEmail"), sessionEmail(session.peek())}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logFailure("Failed to sign in with password", failure);
        if (!isDisposed())
            exception.set(toException(failure));
    }
    if (!isDisposed()) {
        attemptingPasswordSignIn.set(false);
        busy.set(false);
    }
}

QCoro::Task<> AuthStore::attemptUpdateUser(UserAccount account, std::vector<backend::FieldPath> fields,
                                           std::function<void(std::exception_ptr)> onError,
                                           std::function<void()> onSuccess)
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName("attemptUpdateUser"));
    mobxTrack("attemptUpdateUser");
    busy.set(true);
    // The names have to be collected before the fields are moved into the repository call below.
    QStringList fieldNames;
    for (const auto &field : fields)
        fieldNames << QString::fromStdString(field.toString());
    // A snapshot from before the update: the success and the failure event both describe the user
    // as known when the attempt began, whatever the stream delivers meanwhile.
    const auto current = session.peek();
    QVariantMap props{{QStringLiteral("fields"), fieldNames},
                      {QStringLiteral("userId"), sessionUid(current)},
                      {QStringLiteral("userEmail"), sessionEmail(current)},
                      {QStringLiteral("userPhoneNumber"), current && current->user && current->user->phoneNumber
                                                              ? QVariant(current->user->phoneNumber->normalizedPhoneNumber)
                                                              : QVariant()}};
    std::exception_ptr failure;
    try {
        auto update = authRepository().updateUser(std::move(account), std::move(fields));
        co_await action.await(std::move(update));
        genericTrack(QStringLiteral("User Manually Updated Successfully"), props);
        if (onSuccess)
            onSuccess();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is stored, tracked, logged and passed to onError if there is one. Unlike the
    // Google sign-in, it is not raised when onError is missing.
    if (failure) {
        if (!isDisposed())
            exception.set(toException(failure));
        // The same properties as in the success event, with the error text added.
        props.insert(QStringLiteral("error"), QString::fromStdString(describe(failure)));
        genericTrack(QStringLiteral("User Manually Update Failed"), props);
        logWithError(storeLog(), LogLevel::error, "Failed to update user: " + describe(failure), describe(failure),
                     {});
        if (onError)
            onError(failure);
    }
    if (!isDisposed())
        busy.set(false);
}

QCoro::Task<> AuthStore::signOut()
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName("signOut"));
    mobxTrack("signOut");
    signingOut.set(true);
    std::exception_ptr failure;
    try {
        auto signOut = authRepository().signOut();
        co_await action.await(std::move(signOut));
        trackEvent(std::make_shared<SignOutSuccessfulEvent>());
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is reset before the error is raised, so a failed sign-out does not leave the store
    // in the signing-out state. The error goes to the caller only and is not put in `exception`.
    // The session is not cleared here either.
    if (!isDisposed())
        signingOut.set(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthStore::onDispose()
{
    auto self = keepAlive();
    // The session stream and the timer are stopped before the first suspension, so neither can
    // change the store while this waits for the lock.
    _sessionSubscription.cancel();
    _settleTimer.cancel();
    // The code request subscriptions are guarded by _guard: whoever holds it finishes first, and
    // the map is emptied with the lock held until the end of this coroutine.
    auto lock = co_await _guard.lock();
    for (auto &[key, subscription] : _codeRequestSubscriptions)
        subscription.cancel();
    _codeRequestSubscriptions.clear();
}

QVariantMap AuthStore::userProperties(const AuthSession &value)
{
    const auto &user = value.user;
    const std::optional<ProfileCard> card = user ? user->profileCard : std::nullopt;
    const auto verification = card ? card->identityVerification : std::nullopt;
    // Reads one value from the card, or gives an invalid QVariant without a card. Each key below
    // is inserted whether or not it has a value, so the map has the same keys for an empty profile
    // as for a full one.
    auto cardText = [&card](auto read) -> QVariant { return card ? read(*card) : QVariant(); };

    QVariantMap p;
    p.insert(QStringLiteral("displayName"), cardText([](const ProfileCard &c) {
                 return c.nameCard ? QVariant(c.nameCard->displayName()) : QVariant();
             }));
    p.insert(QStringLiteral("email"), user ? optionalText(user->email) : QVariant());
    p.insert(QStringLiteral("phoneNumber"),
             user && user->phoneNumber ? QVariant(user->phoneNumber->normalizedPhoneNumber) : QVariant());
    p.insert(QStringLiteral("sessionUid"), optionalText(value.uid));
    p.insert(QStringLiteral("location"), cardText([](const ProfileCard &c) {
                 return c.representedLocation ? QVariant(c.representedLocation->shortDisplay()) : QVariant();
             }));
    p.insert(QStringLiteral("assignedSex"), cardText([](const ProfileCard &c) {
                 return c.biologicalSex ? QVariant(c.biologicalSex->displayName()) : QVariant();
             }));
    p.insert(QStringLiteral("genderIdentity"), cardText([](const ProfileCard &c) {
                 return c.genderIdentity ? QVariant(c.genderIdentity->displayName()) : QVariant();
             }));
    p.insert(QStringLiteral("pronouns"), cardText([](const ProfileCard &c) {
                 return c.pronouns ? QVariant(c.pronouns->displayName()) : QVariant();
             }));
    p.insert(QStringLiteral("age"), cardText([](const ProfileCard &c) {
                 // Today's date comes from the async clock, the same source init() uses, so the
                 // age is the one on the day the event is handled.
                 const auto age = c.age(dateTimeAt(async::clock().now()).date());
                 return age ? QVariant(*age) : QVariant();
             }));
    p.insert(QStringLiteral("birthDate"), cardText([](const ProfileCard &c) {
                 return c.birthdate ? QVariant(c.birthdate->display()) : QVariant();
             }));
    p.insert(QStringLiteral("specialty"), cardText([](const ProfileCard &c) {
                 return c.specialty ? QVariant(c.specialty->displayName()) : QVariant();
             }));
    p.insert(QStringLiteral("medicalRole"), cardText([](const ProfileCard &c) {
                 return c.medicalRole ? QVariant(c.medicalRole->displayName()) : QVariant();
             }));
    p.insert(QStringLiteral("education"),
             listOf(card, &ProfileCard::educationAttainments, [](const auto &e) { return e.shortDisplay(); }));
    p.insert(QStringLiteral("employments"),
             listOf(card, &ProfileCard::employments, [](const auto &e) { return e.shortDisplay(); }));
    p.insert(QStringLiteral("fellowships"),
             listOf(card, &ProfileCard::fellowships, [](const auto &e) { return e.shortDisplay(); }));
    p.insert(QStringLiteral("residencies"),
             listOf(card, &ProfileCard::residencies, [](const auto &e) { return e.shortDisplay(); }));
    p.insert(QStringLiteral("bio"), cardText([](const ProfileCard &c) {
                 // At most the first 1024 UTF-16 units are sent: a bio of 1500 is cut to 1024, a
                 // shorter one goes whole.
                 return c.bio ? QVariant(c.bio->left(1024)) : QVariant();
             }));
    p.insert(QStringLiteral("interests"),
             listOf(card, &ProfileCard::interests, [](const auto &e) { return e.displayName(); }));
    p.insert(QStringLiteral("idVerificationStatus"),
             verification ? QVariant(QString::fromUtf8(records::enumName(verification->status))) : QVariant());
    p.insert(QStringLiteral("idVerificationLevel"),
             verification ? QVariant(QString::fromUtf8(records::enumName(verification->level))) : QVariant());
    p.insert(QStringLiteral("idAssessedById"), verification ? optionalText(verification->lastAssessedById) : QVariant());
    p.insert(QStringLiteral("idAssessedByName"), verification && verification->lastAssessedByNameCard
                                                     ? QVariant(verification->lastAssessedByNameCard->displayName())
                                                     : QVariant());
    return p;
}

std::string AuthStore::toString() const
{
    auto flag = [](const rx::Observable<bool> &o) { return std::string(o.get() ? "true" : "false"); };
    const auto &current = session.get();
    const auto progress = profilePictureUploadProgress.get();
    std::string otp = "{";
    // Prints only the number of requests for each key: k1 with two and k2 with one give {k1: 2,
    // k2: 1}. The text already holds the opening brace, so a size above 1 means an entry came
    // before and a comma is due.
    for (const auto &[key, requests] : otpRequestListMap.items())
        otp += (otp.size() > 1 ? ", " : "") + key.toStdString() + ": " + std::to_string(requests.size());
    otp += "}";
    return textForm({
        {"busy", flag(busy)},
        {"exception", exceptionMessage().value_or("null")},
        {"initialised", flag(initialised)},
        {"session", current ? records::toString(*current).toStdString() : "null"},
        {"signingOut", flag(signingOut)},
        {"attemptingSendingPhoneAuthCode", flag(attemptingSendingPhoneAuthCode)},
        {"attemptingPhoneNumberSignIn", flag(attemptingPhoneNumberSignIn)},
        {"attemptingGoogleSignIn", flag(attemptingGoogleSignIn)},
        {"attemptingAppleSignIn", flag(attemptingAppleSignIn)},
        {"attemptingLinkProvider", flag(attemptingLinkProvider)},
        {"attemptingPasswordSignIn", flag(attemptingPasswordSignIn)},
        {"attemptingPasswordSignUp", flag(attemptingPasswordSignUp)},
        {"deletingAccount", flag(deletingAccount)},
        {"profilePictureUploadProgress", progress ? std::to_string(*progress) : "null"},
        {"otpRequestListMap", otp},
        {"profilePictureUploading", profilePictureUploading.get() ? "true" : "false"},
        {"isSomewhatAuthenticated", isSomewhatAuthenticated.get() ? "true" : "false"},
        {"isFullyAuthenticated", isFullyAuthenticated.get() ? "true" : "false"},
        {"isSessionResolving", isSessionResolving.get() ? "true" : "false"},
    });
}

// ---- SignInStore ----------------------------------------------------------------------

SignInStore::SignInStore() : StoreBase("SignInStore"), countryCode(elementName("countryCode"), defaultCountry()) {}

std::shared_ptr<SignInStore> SignInStore::create()
{
    // The constructor is not public, which std::make_shared could not call, hence the plain new.
    return std::shared_ptr<SignInStore>(new SignInStore());
}

std::string SignInStore::toString() const
{
    const auto text = [](const std::optional<QString> &value) {
        return value ? value->toStdString() : std::string("null");
    };
    // The password appears only as set or not set, so its text does not get into whatever prints
    // this form.
    return textForm({
        {"email", text(email.get())},
        {"password", password.get() ? "<redacted>" : "null"},
        {"countryCode", records::toString(countryCode.get()).toStdString()},
        {"phoneNumber", text(phoneNumber.get())},
        {"busy", busy.get() ? "true" : "false"},
    });
}

} // namespace veltrana
