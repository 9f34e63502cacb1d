// Accounts in PostgreSQL, for backends that share one database. The tables mirror the
// SQLite ones; text is kept as bytea so that every value the SQLite store takes (any
// bytes) is taken here too and compares byte by byte, as there.

#include "backend/engine/accounts/account_store.h"

#include "backend/common/auth_error.h"
#include "backend/common/errors.h"
#include "backend/engine/postgres/pg_connection.h"

namespace veltrana::backend {

namespace {

constexpr const char *kPostgresAccountSchema = R"sql(
CREATE TABLE IF NOT EXISTS auth_users(
    uid bytea PRIMARY KEY,
    email bytea NOT NULL UNIQUE,
    email_verified boolean NOT NULL,
    password_hash bytea NOT NULL,
    created_at_ms bigint NOT NULL,
    disabled boolean NOT NULL,
    claims bytea NOT NULL,
    phone_number bytea,
    photo_url bytea,
    display_name bytea);
CREATE TABLE IF NOT EXISTS auth_provider_links(
    provider bytea NOT NULL,
    subject bytea NOT NULL,
    uid bytea NOT NULL REFERENCES auth_users(uid) ON DELETE CASCADE,
    PRIMARY KEY(provider, subject));
CREATE TABLE IF NOT EXISTS auth_refresh_tokens(
    token_hash bytea PRIMARY KEY,
    uid bytea NOT NULL REFERENCES auth_users(uid) ON DELETE CASCADE,
    created_at_ms bigint NOT NULL,
    revoked_at_ms bigint);
CREATE INDEX IF NOT EXISTS auth_refresh_tokens_by_uid ON auth_refresh_tokens(uid);
-- Counts the statements that disable, enable or remove accounts, whoever runs them, so a
-- process can tell cheaply whether its signed-in sessions need checking.
CREATE TABLE IF NOT EXISTS auth_users_access_version(
    id integer PRIMARY KEY CHECK (id = 1),
    version bigint NOT NULL);
INSERT INTO auth_users_access_version(id, version) VALUES(1, 0) ON CONFLICT (id) DO NOTHING;
CREATE OR REPLACE FUNCTION auth_users_access_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    -- In the table's own schema, whatever the session's search path.
    EXECUTE format('UPDATE %I.auth_users_access_version SET version = version + 1 WHERE id = 1', TG_TABLE_SCHEMA);
    RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER auth_users_access_changed AFTER UPDATE OF disabled OR DELETE ON auth_users
    FOR EACH STATEMENT EXECUTE FUNCTION auth_users_access_changed();
)sql";

#define USER_COLUMNS                                                                                                \
    "uid, email, email_verified, password_hash, created_at_ms, disabled, claims, phone_number, photo_url, "         \
    "display_name"

UserRecord readPostgresUser(const pg::Result &r, int row)
{
    UserRecord user;
    user.uid = r.text(row, 0);
    user.email = r.text(row, 1);
    user.emailVerified = r.boolean(row, 2);
    user.passwordHash = r.text(row, 3);
    user.createdAtMillis = r.int8(row, 4);
    user.disabled = r.boolean(row, 5);
    user.claims = claimsFromJson(nlohmann::json::parse(r.bytes(row, 6)));
    user.phoneNumber = r.optionalText(row, 7);
    user.photoUrl = r.optionalText(row, 8);
    user.displayName = r.optionalText(row, 9);
    return user;
}

// Runs work on the database; PostgreSQL's failures become the account store's.
template<typename F>
auto onPostgresAccounts(F &&work) -> decltype(work())
{
    try {
        return work();
    } catch (const pg::PgError &error) {
        throwAccountStoreFailure(error);
    }
}

class PostgresAccountStore final : public AccountStore
{
public:
    explicit PostgresAccountStore(const std::string &connection) : _db(connection)
    {
        pg::createSchema(_db, kPostgresAccountSchema);
    }

    void insertUser(const UserRecord &user) override
    {
        return onPostgresAccounts([&] {
            try {
                exec("INSERT INTO auth_users(" USER_COLUMNS ") VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                     pg::Params()
                         .bytes(user.uid)
                         .bytes(normalizeEmail(user.email))
                         .boolean(user.emailVerified)
                         .bytes(user.passwordHash)
                         .int8(user.createdAtMillis)
                         .boolean(user.disabled)
                         .bytes(claimsToJson(user.claims).dump())
                         .optionalBytes(user.phoneNumber)
                         .optionalBytes(user.photoUrl)
                         .optionalBytes(user.displayName));
            } catch (const pg::PgError &error) {
                if (error.isUniqueViolation())
                    throw AuthError(auth_codes::kEmailAlreadyExists,
                                    "An account with this e-mail address already exists.");
                throw;
            }
        });
    }

    std::optional<UserRecord> userByUid(std::string_view uid) const override
    {
        return onPostgresAccounts([&]() -> std::optional<UserRecord> {
            return oneUser(exec("SELECT " USER_COLUMNS " FROM auth_users WHERE uid = $1", pg::Params().bytes(uid)));
        });
    }

    std::optional<UserRecord> userByEmail(std::string_view email) const override
    {
        return onPostgresAccounts([&]() -> std::optional<UserRecord> {
            return oneUser(
                exec("SELECT " USER_COLUMNS " FROM auth_users WHERE email = $1", pg::Params().bytes(normalizeEmail(email))));
        });
    }

    std::vector<UserRecord> listUsers() const override
    {
        return onPostgresAccounts([&]() -> std::vector<UserRecord> {
            const auto r = exec("SELECT " USER_COLUMNS " FROM auth_users ORDER BY created_at_ms, uid");
            std::vector<UserRecord> users;
            for (int i = 0; i < r.rows(); ++i)
                users.push_back(readPostgresUser(r, i));
            return users;
        });
    }

    void setDisabled(std::string_view uid, bool disabled) override
    {
        return onPostgresAccounts([&] {
            requireChanged(
                exec("UPDATE auth_users SET disabled = $2 WHERE uid = $1", pg::Params().bytes(uid).boolean(disabled)));
        });
    }

    std::optional<std::string> accessChangeStamp() const override
    {
        return onPostgresAccounts([&]() -> std::optional<std::string> {
            return std::to_string(exec("SELECT version FROM auth_users_access_version WHERE id = 1").int8(0, 0));
        });
    }

    void setClaims(std::string_view uid, const CustomClaims &claims) override
    {
        return onPostgresAccounts([&] {
            requireChanged(exec("UPDATE auth_users SET claims = $2 WHERE uid = $1",
                                pg::Params().bytes(uid).bytes(claimsToJson(claims).dump())));
        });
    }

    void setPasswordHash(std::string_view uid, std::string_view passwordHash) override
    {
        return onPostgresAccounts([&] {
            requireChanged(
                exec("UPDATE auth_users SET password_hash = $2 WHERE uid = $1", pg::Params().bytes(uid).bytes(passwordHash)));
        });
    }

    void setProfile(std::string_view uid, const std::optional<std::string> &displayName,
                    const std::optional<std::string> &photoUrl) override
    {
        return onPostgresAccounts([&] {
            requireChanged(exec("UPDATE auth_users SET display_name = $2, photo_url = $3 WHERE uid = $1",
                                pg::Params().bytes(uid).optionalBytes(displayName).optionalBytes(photoUrl)));
        });
    }

    void linkProvider(std::string_view provider, std::string_view subject, std::string_view uid) override
    {
        return onPostgresAccounts([&] {
            exec("INSERT INTO auth_provider_links(provider, subject, uid) VALUES($1, $2, $3)"
                 " ON CONFLICT (provider, subject) DO UPDATE SET uid = excluded.uid",
                 pg::Params().bytes(provider).bytes(subject).bytes(uid));
        });
    }

    std::optional<std::string> uidForProvider(std::string_view provider, std::string_view subject) const override
    {
        return onPostgresAccounts([&]() -> std::optional<std::string> {
            const auto r = exec("SELECT uid FROM auth_provider_links WHERE provider = $1 AND subject = $2",
                                pg::Params().bytes(provider).bytes(subject));
            if (r.rows() == 0)
                return std::nullopt;
            return r.text(0, 0);
        });
    }

    void insertRefreshToken(const RefreshTokenRecord &token) override
    {
        return onPostgresAccounts([&] {
            exec("INSERT INTO auth_refresh_tokens(token_hash, uid, created_at_ms, revoked_at_ms) VALUES($1, $2, $3, $4)",
                 pg::Params()
                     .bytes(token.tokenHash)
                     .bytes(token.uid)
                     .int8(token.createdAtMillis)
                     .optionalInt8(token.revokedAtMillis));
        });
    }

    std::optional<RefreshTokenRecord> refreshToken(std::string_view tokenHash) const override
    {
        return onPostgresAccounts([&]() -> std::optional<RefreshTokenRecord> {
            const auto r = exec("SELECT token_hash, uid, created_at_ms, revoked_at_ms FROM auth_refresh_tokens"
                                " WHERE token_hash = $1",
                                pg::Params().bytes(tokenHash));
            if (r.rows() == 0)
                return std::nullopt;
            RefreshTokenRecord record{r.text(0, 0), r.text(0, 1), r.int8(0, 2), std::nullopt};
            if (!r.isNull(0, 3))
                record.revokedAtMillis = r.int8(0, 3);
            return record;
        });
    }

    bool revokeRefreshToken(std::string_view tokenHash, std::int64_t atMillis) override
    {
        return onPostgresAccounts([&]() -> bool {
            return exec("UPDATE auth_refresh_tokens SET revoked_at_ms = $2 WHERE token_hash = $1 AND revoked_at_ms IS NULL",
                        pg::Params().bytes(tokenHash).int8(atMillis))
                       .affectedRows()
                   > 0;
        });
    }

    int revokeRefreshTokensOf(std::string_view uid, std::int64_t atMillis) override
    {
        return onPostgresAccounts([&]() -> int {
            return static_cast<int>(
                exec("UPDATE auth_refresh_tokens SET revoked_at_ms = $2 WHERE uid = $1 AND revoked_at_ms IS NULL",
                     pg::Params().bytes(uid).int8(atMillis))
                    .affectedRows());
        });
    }

private:
    pg::Result exec(const char *sql, const pg::Params &params = {}) const
    {
        _db.reconnectIfLost();
        return _db.exec(sql, params);
    }

    static std::optional<UserRecord> oneUser(const pg::Result &r)
    {
        if (r.rows() == 0)
            return std::nullopt;
        return readPostgresUser(r, 0);
    }

    static void requireChanged(const pg::Result &r)
    {
        if (r.affectedRows() == 0)
            throw AuthError(auth_codes::kUserNotFound, "There is no user with this uid.");
    }

    mutable pg::Connection _db;
};

#undef USER_COLUMNS

} // namespace

std::unique_ptr<AccountStore> openPostgresAccountStore(const std::string &connection)
{
    return onPostgresAccounts([&] { return std::make_unique<PostgresAccountStore>(connection); });
}

} // namespace veltrana::backend
