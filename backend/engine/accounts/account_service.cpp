/*
 * Creates accounts, signs users in by password or Google, and issues and checks their tokens. Both
 * sign-in paths settle on a user record, refuse disabled accounts and finish in _startSession,
 * which signs an identity token and stores the hash of a new refresh token. refresh later finds
 * that hash, reads the account again and signs a token from its present state. Durable state lives
 * in the account store, and the clock supplies the times for records, tokens and checks.
 */
#include "backend/engine/accounts/account_service.h"

#include "backend/common/auth_error.h"
#include "backend/engine/accounts/crypto_util.h"

namespace veltrana::backend {

namespace {

constexpr std::size_t kRefreshTokenBytes = 32;
constexpr std::size_t kUidLength = 28;
// Part of the key under which provider links are stored, so changing it would leave existing links
// unfound.
constexpr const char *kGoogleProvider = "google.com";

// One error for all credential failures, so the reply does not tell which part was wrong. Callers
// dereference the user right after calling this, which relies on it never returning.
[[noreturn]] void invalidCredential()
{
    throw AuthError(auth_codes::kInvalidCredential,
                    "The e-mail address or the password is not correct.");
}

} // namespace

bool isPlausibleEmail(std::string_view email)
{
    if (email.empty() || email.size() > 254)
        return false;
    const auto at = email.find('@');
    // Refuses a missing "@", one at either end, and a second one: "a@b" passes, "@b", "a@" and
    // "a@b@c" do not.
    if (at == std::string_view::npos || at == 0 || at + 1 >= email.size()
        || email.find('@', at + 1) != std::string_view::npos)
        return false;
    for (const char c : email)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

AccountService::AccountService(AccountStore &store, TokenSigner signer, const Clock &clock,
                               AccountServiceOptions options,
                               std::unique_ptr<GoogleIdentityProvider> google)
    : _store(store)
    , _signer(std::move(signer))
    , _clock(clock)
    , _options(options)
    , _hasher(options.passwordHash)
    , _google(std::move(google))
{
}

UserRecord AccountService::createUser(const NewUser &newUser)
{
    if (!isPlausibleEmail(newUser.email))
        throw AuthError(auth_codes::kInvalidEmail, "The e-mail address is not valid.");
    if (!newUser.password.empty() && newUser.password.size() < _options.minimumPasswordLength)
        throw AuthError(auth_codes::kWeakPassword,
                        "The password must have at least "
                            + std::to_string(_options.minimumPasswordLength) + " characters.");
    for (const char c : newUser.password)
        if (c == '\n' || c == '\r' || c == '\0')
            throw AuthError(auth_codes::kWeakPassword,
                            "The password must not contain line breaks or NUL characters.");

    UserRecord user;
    user.uid = crypto::randomAlphanumeric(kUidLength);
    user.email = normalizeEmail(newUser.email);
    user.emailVerified = newUser.emailVerified;
    // An empty password is stored as an empty hash, not as the hash of an empty text;
    // signInWithPassword takes that as having no password and refuses.
    user.passwordHash = newUser.password.empty() ? std::string() : _hasher.hash(newUser.password);
    user.createdAtMillis = _clock.nowMillis();
    user.claims = newUser.claims;
    user.phoneNumber = newUser.phoneNumber;
    user.photoUrl = newUser.photoUrl;
    user.displayName = newUser.displayName;
    // No lookup for a taken address comes before this, so refusing a duplicate is left to the
    // store.
    _store.insertUser(user);
    return user;
}

SignInResult AccountService::signInWithPassword(std::string_view email, std::string_view password)
{
    // An implausible address skips the store but then takes the same path as an unknown one.
    const auto user = isPlausibleEmail(email) ? _store.userByEmail(email) : std::nullopt;
    if (!user || user->passwordHash.empty()) {
        // Spends the work of a verification although there is no hash to compare, so the response
        // time does not show whether the account exists.
        _hasher.verifyDummy(password);
        invalidCredential();
    }
    if (!_hasher.verify(user->passwordHash, password))
        invalidCredential();
    if (user->disabled)
        throw AuthError(auth_codes::kUserDisabled, "This account has been disabled.");
    // Done at sign-in because the plain password, just proven right, is at hand here; the stored
    // hash alone could not be converted to new parameters.
    if (_hasher.needsRehash(user->passwordHash))
        _store.setPasswordHash(user->uid, _hasher.hash(password));
    return _startSession(*user);
}

// Looks for the account by linked Google subject, then by verified e-mail, and creates one if both
// fail. Once linked, a user is found by subject even if the Google address changes.
SignInResult AccountService::signInWithGoogle(std::string_view googleIdToken)
{
    if (!_google)
        throw AuthError(auth_codes::kOperationNotAllowed,
                        "Google sign-in is not enabled on this backend.");
    const GoogleIdentity identity = _google->verifyIdToken(googleIdToken);
    std::optional<UserRecord> user;
    if (const auto uid = _store.uidForProvider(kGoogleProvider, identity.subject))
        user = _store.userByUid(*uid);
    // An unverified address does not prove that its holder owns the account, so it never links to
    // an existing one. The flow goes on to createUser instead, where an address already in use is
    // refused.
    if (!user && identity.emailVerified) {
        user = _store.userByEmail(identity.email);
        if (user)
            _store.linkProvider(kGoogleProvider, identity.subject, user->uid);
    }
    if (!user) {
        NewUser created;
        created.email = identity.email;
        created.emailVerified = identity.emailVerified;
        created.photoUrl = identity.photoUrl;
        created.displayName = identity.displayName;
        user = createUser(created);
        // Has to follow createUser, which generates the uid.
        _store.linkProvider(kGoogleProvider, identity.subject, user->uid);
    }
    if (user->disabled)
        throw AuthError(auth_codes::kUserDisabled, "This account has been disabled.");
    return _startSession(*user);
}

// The refresh token is not replaced and stays usable until it is revoked.
RefreshedToken AccountService::refresh(std::string_view refreshToken)
{
    const auto record = _store.refreshToken(crypto::hashHex(refreshToken));
    if (!record || record->revokedAtMillis)
        throw AuthError(auth_codes::kUserTokenExpired,
                        "The sign-in is no longer valid; sign in again.");
    const auto user = _store.userByUid(record->uid);
    if (!user)
        throw AuthError(auth_codes::kUserNotFound, "The account no longer exists.");
    if (user->disabled)
        throw AuthError(auth_codes::kUserDisabled, "This account has been disabled.");
    const IdTokenClaims claims = _claimsFor(*user);
    return {_signer.issue(claims), claims};
}

// Identity tokens already issued are not affected: verifyIdToken accepts them until they expire.
void AccountService::signOut(std::string_view refreshToken)
{
    _store.revokeRefreshToken(crypto::hashHex(refreshToken), _clock.nowMillis());
}

IdTokenClaims AccountService::verifyIdToken(std::string_view idToken) const
{
    return _signer.verify(idToken, _clock.nowMillis() / 1000);
}

// The claims returned are those in the token, not the account's present ones, so a changed e-mail
// shows up after the next refresh.
IdTokenClaims AccountService::verifyIdTokenAndAccount(std::string_view idToken) const
{
    IdTokenClaims claims = verifyIdToken(idToken);
    const auto user = _store.userByUid(claims.uid);
    if (!user)
        throw AuthError(auth_codes::kUserNotFound, "The account no longer exists.");
    if (user->disabled)
        throw AuthError(auth_codes::kUserDisabled, "This account has been disabled.");
    return claims;
}

// Does not look at `disabled`; callers check it first.
SignInResult AccountService::_startSession(const UserRecord &user)
{
    SignInResult result;
    result.user = user;
    result.tokenClaims = _claimsFor(user);
    result.idToken = _signer.issue(result.tokenClaims);
    result.refreshToken = crypto::randomToken(kRefreshTokenBytes);
    // The store receives the hash alone, so the token text in the result cannot be read back
    // later.
    _store.insertRefreshToken(
        {crypto::hashHex(result.refreshToken), user.uid, _clock.nowMillis(), std::nullopt});
    return result;
}

IdTokenClaims AccountService::_claimsFor(const UserRecord &user) const
{
    IdTokenClaims claims;
    claims.uid = user.uid;
    claims.email = user.email;
    claims.emailVerified = user.emailVerified;
    claims.claims = user.claims;
    // Whole seconds, with the fraction dropped: at 5000900 ms the token is issued at 5000 and,
    // with the default lifetime of 3600, expires at 8600.
    claims.issuedAtSeconds = _clock.nowMillis() / 1000;
    claims.expiresAtSeconds = claims.issuedAtSeconds + _options.idTokenLifetimeSeconds;
    return claims;
}

} // namespace veltrana::backend
