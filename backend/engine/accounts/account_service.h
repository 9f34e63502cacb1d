#pragma once

// Sign-in, identity tokens and refresh tokens of the backend's accounts.
//
// Identity tokens are stateless (signature and expiry); refresh tokens are random texts
// stored only as hashes and revocable. Every failure is an AuthError with a code the
// sign-in screens know; messages never quote a password or a token. Used from one
// thread at a time (the store's rule).

#include "backend/engine/accounts/account_store.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/accounts/password_hasher.h"
#include "backend/engine/accounts/token_signer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

// What a Google identity token says once its issuer has vouched for it.
struct GoogleIdentity
{
    std::string subject;
    std::string email;
    bool emailVerified = false;
    std::optional<std::string> displayName;
    std::optional<std::string> photoUrl;
};

// Checks Google identity tokens. None is configured by default.
class GoogleIdentityProvider
{
public:
    virtual ~GoogleIdentityProvider() = default;
    // Throws AuthError "invalid-credential" for a token it does not accept.
    virtual GoogleIdentity verifyIdToken(std::string_view googleIdToken) = 0;
};

struct AccountServiceOptions
{
    PasswordHashParams passwordHash;
    std::int64_t idTokenLifetimeSeconds = 3600;
    std::size_t minimumPasswordLength = 8;
};

struct NewUser
{
    std::string email;
    std::string password;              // empty: the user signs in only through a provider
    bool emailVerified = false;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> photoUrl;
    std::optional<std::string> displayName;
    CustomClaims claims;
};

struct SignInResult
{
    UserRecord user;
    std::string idToken;
    std::string refreshToken;
    IdTokenClaims tokenClaims;
};

struct RefreshedToken
{
    std::string idToken;
    IdTokenClaims tokenClaims;
};

class AccountService
{
public:
    // `store` and `clock` must outlive the service; `google` may be null.
    AccountService(AccountStore &store, TokenSigner signer, const Clock &clock,
                   AccountServiceOptions options = {},
                   std::unique_ptr<GoogleIdentityProvider> google = nullptr);

    // Throws "invalid-email", "weak-password" or "email-already-exists".
    UserRecord createUser(const NewUser &user);

    // "invalid-credential" for an unknown e-mail and a wrong password alike (both take
    // one password verification); "user-disabled" once the password is right.
    SignInResult signInWithPassword(std::string_view email, std::string_view password);

    // "operation-not-allowed" when no Google provider is configured.
    SignInResult signInWithGoogle(std::string_view googleIdToken);

    // A new identity token with the user's current e-mail and claims. Unknown or revoked
    // refresh tokens: "user-token-expired"; disabled users: "user-disabled"; a deleted
    // user: "user-not-found".
    RefreshedToken refresh(std::string_view refreshToken);

    // Revokes the refresh token. Unknown or already revoked tokens are ignored.
    void signOut(std::string_view refreshToken);

    // Signature and times only ("invalid-user-token", "user-token-expired").
    IdTokenClaims verifyIdToken(std::string_view idToken) const;
    // Also refuses a token of a user that no longer exists or has been disabled since.
    IdTokenClaims verifyIdTokenAndAccount(std::string_view idToken) const;

    AccountStore &store() { return _store; }
    const Clock &clock() const { return _clock; }

private:
    SignInResult _startSession(const UserRecord &user);
    IdTokenClaims _claimsFor(const UserRecord &user) const;

    AccountStore &_store;
    TokenSigner _signer;
    const Clock &_clock;
    AccountServiceOptions _options;
    PasswordHasher _hasher;
    std::unique_ptr<GoogleIdentityProvider> _google;
};

// True for a plausible address: one "@", something on both sides, no spaces or control
// characters, at most 254 bytes.
bool isPlausibleEmail(std::string_view email);

} // namespace veltrana::backend
