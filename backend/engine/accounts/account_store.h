#pragma once

// Persistent accounts: users, their sign-in links to identity providers and their
// refresh tokens (kept only as hashes).

#include "backend/engine/accounts/custom_claims.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

struct UserRecord
{
    std::string uid;
    std::string email;                 // stored lower-cased; unique
    bool emailVerified = false;
    std::string passwordHash;          // Argon2id string; empty: no password sign-in
    std::int64_t createdAtMillis = 0;
    bool disabled = false;
    CustomClaims claims;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> photoUrl;
    std::optional<std::string> displayName;

    bool operator==(const UserRecord &) const = default;
};

struct RefreshTokenRecord
{
    std::string tokenHash;             // hash of the token text; the text is never stored
    std::string uid;
    std::int64_t createdAtMillis = 0;
    std::optional<std::int64_t> revokedAtMillis;
};

// Storage of accounts. Implementations are used from one thread at a time; every method
// (and the opening functions below) throws AuthError for the failures named below and
// BackendError "internal" when the database fails (see throwAccountStoreFailure).
class AccountStore
{
public:
    virtual ~AccountStore() = default;

    // Throws AuthError "email-already-exists" when the e-mail (case-insensitive) or
    // the uid is taken.
    virtual void insertUser(const UserRecord &user) = 0;
    virtual std::optional<UserRecord> userByUid(std::string_view uid) const = 0;
    // `email` is compared case-insensitively.
    virtual std::optional<UserRecord> userByEmail(std::string_view email) const = 0;
    // Ordered by creation time, then uid.
    virtual std::vector<UserRecord> listUsers() const = 0;

    // Each throws AuthError "user-not-found" for an unknown uid.
    virtual void setDisabled(std::string_view uid, bool disabled) = 0;
    // A text that changes whenever an account may have been disabled, enabled or removed,
    // by this process or another; nullopt when the store cannot tell (callers then watch
    // its files).
    virtual std::optional<std::string> accessChangeStamp() const { return std::nullopt; }
    virtual void setClaims(std::string_view uid, const CustomClaims &claims) = 0;
    virtual void setPasswordHash(std::string_view uid, std::string_view passwordHash) = 0;
    virtual void setProfile(std::string_view uid, const std::optional<std::string> &displayName,
                            const std::optional<std::string> &photoUrl) = 0;

    // Links an identity of an outside provider ("google.com", subject) to a user.
    virtual void linkProvider(std::string_view provider, std::string_view subject,
                              std::string_view uid) = 0;
    virtual std::optional<std::string> uidForProvider(std::string_view provider,
                                                      std::string_view subject) const = 0;

    virtual void insertRefreshToken(const RefreshTokenRecord &token) = 0;
    virtual std::optional<RefreshTokenRecord> refreshToken(std::string_view tokenHash) const = 0;
    // Marks one token revoked; false when it was unknown or already revoked.
    virtual bool revokeRefreshToken(std::string_view tokenHash, std::int64_t atMillis) = 0;
    // Revokes every token of a user; returns how many.
    virtual int revokeRefreshTokensOf(std::string_view uid, std::int64_t atMillis) = 0;
};

// The SQLite implementation, on its own database file (":memory:" for tests).
std::unique_ptr<AccountStore> openSqliteAccountStore(const std::string &databasePath);
// The PostgreSQL implementation, in the connection's schema; several backend processes
// share it.
std::unique_ptr<AccountStore> openPostgresAccountStore(const std::string &connection);

// How an account store reports a failure of its database: a log line with the database's
// own message, then BackendError "internal" that names only the account store, so a client
// told of it learns nothing of the database.
[[noreturn]] void throwAccountStoreFailure(const std::exception &databaseFailure);

// Lower-cases ASCII letters; e-mail addresses are compared in this form.
std::string normalizeEmail(std::string_view email);

} // namespace veltrana::backend
