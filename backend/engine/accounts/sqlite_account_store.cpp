/*
 * Keeps accounts, provider links and refresh tokens in one SQLite database behind the AccountStore
 * interface. The public methods prepare a statement on the shared connection, bind its numbered
 * parameters and run it inside onSqliteAccounts(), which turns SQLite errors into the store's own
 * failure and lets AuthError through. E-mails pass through normalizeEmail() both on insert and on
 * lookup, which is what makes the plain SQL comparison and the UNIQUE column ignore ASCII case.
 * Updates learn whether they hit a row from the connection's change count, so that count must be
 * read before another statement changes data.
 */
#include "backend/engine/accounts/account_store.h"

#include "backend/common/auth_error.h"
#include "backend/common/errors.h"
#include "lib/sqlite/connection.h"

#include <spdlog/spdlog.h>

namespace veltrana::backend {

std::string normalizeEmail(std::string_view email)
{
    std::string out(email);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void throwAccountStoreFailure(const std::exception &databaseFailure)
{
    spdlog::error("account store: {}", databaseFailure.what());
    throw BackendError(ErrorCode::Internal, "The account store failed");
}

namespace {

// Runs at every opening, so each statement must tolerate existing objects. IF NOT EXISTS skips a
// table that is already there, so a column added here does not reach an existing database by
// itself. SQLite acts on REFERENCES and ON DELETE CASCADE only on connections with foreign keys
// enabled. A NULL revoked_at_ms marks a token as not revoked, and the index on uid serves
// revokeRefreshTokensOf().
constexpr const char *kAccountSchema = R"sql(
CREATE TABLE IF NOT EXISTS auth_users (
    uid TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    email_verified INTEGER NOT NULL DEFAULT 0,
    password_hash TEXT NOT NULL DEFAULT '',
    created_at_ms INTEGER NOT NULL,
    disabled INTEGER NOT NULL DEFAULT 0,
    claims TEXT NOT NULL DEFAULT '{}',
    phone_number TEXT,
    photo_url TEXT,
    display_name TEXT
);
CREATE TABLE IF NOT EXISTS auth_provider_links (
    provider TEXT NOT NULL,
    subject TEXT NOT NULL,
    uid TEXT NOT NULL REFERENCES auth_users(uid) ON DELETE CASCADE,
    PRIMARY KEY (provider, subject)
);
CREATE TABLE IF NOT EXISTS auth_refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    uid TEXT NOT NULL REFERENCES auth_users(uid) ON DELETE CASCADE,
    created_at_ms INTEGER NOT NULL,
    revoked_at_ms INTEGER
);
CREATE INDEX IF NOT EXISTS auth_refresh_tokens_by_uid ON auth_refresh_tokens(uid);
)sql";

// The order is a contract with readUser(), which reads these columns by position, 0 for uid to 9
// for display_name. Change both together.
constexpr const char *kUserColumns =
    "uid, email, email_verified, password_hash, created_at_ms, disabled, claims, "
    "phone_number, photo_url, display_name";

// "SELECT <the user columns> FROM auth_users <rest>", built by appending (GCC 12 at -O2 warns
// falsely about the bounds of a chain of std::string additions).
std::string selectAuthUsers(std::string_view rest)
{
    std::string sql = "SELECT ";
    sql.append(kUserColumns).append(" FROM auth_users ").append(rest);
    return sql;
}

// The statement must stand on a row, after a step() that returned true, and must select
// kUserColumns in order. The claims text goes through claimsFromJson(), so its role names are
// checked again on each read.
UserRecord readUser(const sqlite::Statement &row)
{
    UserRecord user;
    user.uid = row.text(0);
    user.email = row.text(1);
    user.emailVerified = row.integer(2) != 0;
    user.passwordHash = row.text(3);
    user.createdAtMillis = row.integer(4);
    user.disabled = row.integer(5) != 0;
    user.claims = claimsFromJson(nlohmann::json::parse(row.text(6)));
    user.phoneNumber = row.optionalText(7);
    user.photoUrl = row.optionalText(8);
    user.displayName = row.optionalText(9);
    return user;
}

// Runs work on the database; SQLite's failures become the account store's.
template<typename F>
auto onSqliteAccounts(F &&work) -> decltype(work())
{
    // Only SqliteError is caught, so an AuthError thrown inside work reaches the caller unchanged.
    // The catch branch needs no return value because throwAccountStoreFailure() never returns.
    try {
        return work();
    } catch (const sqlite::SqliteError &error) {
        throwAccountStoreFailure(error);
    }
}

class SqliteAccountStore final : public AccountStore
{
public:
    // Not wrapped in onSqliteAccounts() here: openSqliteAccountStore() wraps the whole
    // construction, which also covers a failure while _db is being opened.
    explicit SqliteAccountStore(const std::string &path)
        : _db(path)
    {
        _db.execute(kAccountSchema);
    }

    void insertUser(const UserRecord &user) override
    {
        return onSqliteAccounts([&] {
            auto statement = _db.prepare(
                "INSERT INTO auth_users (uid, email, email_verified, password_hash, created_at_ms, "
                "disabled, claims, phone_number, photo_url, display_name) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            // Flags are stored as 0 or 1. Claims with nothing set are written as "{}", the same
            // text as the column's default, so readUser() can parse the column in either case.
            statement.bind(1, user.uid)
                .bind(2, normalizeEmail(user.email))
                .bind(3, std::int64_t(user.emailVerified))
                .bind(4, user.passwordHash)
                .bind(5, user.createdAtMillis)
                .bind(6, std::int64_t(user.disabled))
                .bind(7, claimsToJson(user.claims).dump())
                .bind(8, user.phoneNumber)
                .bind(9, user.photoUrl)
                .bind(10, user.displayName);
            // This inner handler sees the error before onSqliteAccounts() does. A uniqueness clash
            // becomes an AuthError the client can act on; anything else is rethrown and ends as
            // the store's internal failure.
            try {
                statement.run();
            } catch (const sqlite::SqliteError &error) {
                if (error.violatesUniqueness())
                    throw AuthError(auth_codes::kEmailAlreadyExists,
                                    "An account with this e-mail address already exists.");
                throw;
            }
        });
    }

    std::optional<UserRecord> userByUid(std::string_view uid) const override
    {
        // The return type is spelled out because the lambda returns both nullopt and a UserRecord,
        // from which no single type could be deduced. One step is enough, as uid is the primary
        // key.
        return onSqliteAccounts([&]() -> std::optional<UserRecord> {
            auto statement = _db.prepare(selectAuthUsers("WHERE uid = ?1"));
            statement.bind(1, uid);
            if (!statement.step())
                return std::nullopt;
            return readUser(statement);
        });
    }

    std::optional<UserRecord> userByEmail(std::string_view email) const override
    {
        return onSqliteAccounts([&]() -> std::optional<UserRecord> {
            auto statement = _db.prepare(selectAuthUsers("WHERE email = ?1"));
            statement.bind(1, normalizeEmail(email));
            if (!statement.step())
                return std::nullopt;
            return readUser(statement);
        });
    }

    std::vector<UserRecord> listUsers() const override
    {
        return onSqliteAccounts([&]() -> std::vector<UserRecord> {
            // The uid breaks ties, so accounts created in the same millisecond keep a fixed order:
            // uids "b" and "a", both created at 1000, come out as "a", "b".
            auto statement = _db.prepare(selectAuthUsers("ORDER BY created_at_ms, uid"));
            std::vector<UserRecord> users;
            while (statement.step())
                users.push_back(readUser(statement));
            return users;
        });
    }

    void setDisabled(std::string_view uid, bool disabled) override
    {
        return onSqliteAccounts([&] {
            auto statement = _db.prepare("UPDATE auth_users SET disabled = ?2 WHERE uid = ?1");
            // SQLite counts the rows an UPDATE matches, even if the value stays the same.
            // Disabling an already disabled user therefore counts 1 and succeeds; only an unknown
            // uid counts 0.
            statement.bind(1, uid).bind(2, std::int64_t(disabled)).run();
            _requireChanged();
        });
    }

    void setClaims(std::string_view uid, const CustomClaims &claims) override
    {
        return onSqliteAccounts([&] {
            // Replaces the whole claims object rather than merging. Writing only roles over a
            // stored {"deactivated":true} drops the mark, so a caller changing one claim must pass
            // the others along.
            auto statement = _db.prepare("UPDATE auth_users SET claims = ?2 WHERE uid = ?1");
            statement.bind(1, uid).bind(2, claimsToJson(claims).dump()).run();
            _requireChanged();
        });
    }

    void setPasswordHash(std::string_view uid, std::string_view passwordHash) override
    {
        return onSqliteAccounts([&] {
            auto statement = _db.prepare("UPDATE auth_users SET password_hash = ?2 WHERE uid = ?1");
            statement.bind(1, uid).bind(2, passwordHash).run();
            _requireChanged();
        });
    }

    void setProfile(std::string_view uid, const std::optional<std::string> &displayName,
                    const std::optional<std::string> &photoUrl) override
    {
        return onSqliteAccounts([&] {
            // Both columns are written on every call, so a caller changing just the name must also
            // pass the present photo URL.
            auto statement = _db.prepare(
                "UPDATE auth_users SET display_name = ?2, photo_url = ?3 WHERE uid = ?1");
            statement.bind(1, uid).bind(2, displayName).bind(3, photoUrl).run();
            _requireChanged();
        });
    }

    void linkProvider(std::string_view provider, std::string_view subject,
                      std::string_view uid) override
    {
        return onSqliteAccounts([&] {
            // The key is provider plus subject, so linking the same identity again moves it to the
            // new uid instead of failing. One user may hold several identities, since uid is not
            // unique in this table.
            auto statement = _db.prepare(
                "INSERT OR REPLACE INTO auth_provider_links (provider, subject, uid) "
                "VALUES (?1, ?2, ?3)");
            statement.bind(1, provider).bind(2, subject).bind(3, uid).run();
        });
    }

    std::optional<std::string> uidForProvider(std::string_view provider,
                                              std::string_view subject) const override
    {
        return onSqliteAccounts([&]() -> std::optional<std::string> {
            auto statement = _db.prepare(
                "SELECT uid FROM auth_provider_links WHERE provider = ?1 AND subject = ?2");
            statement.bind(1, provider).bind(2, subject);
            if (!statement.step())
                return std::nullopt;
            return statement.text(0);
        });
    }

    void insertRefreshToken(const RefreshTokenRecord &token) override
    {
        return onSqliteAccounts([&] {
            auto statement = _db.prepare(
                "INSERT INTO auth_refresh_tokens (token_hash, uid, created_at_ms, revoked_at_ms) "
                "VALUES (?1, ?2, ?3, ?4)");
            statement.bind(1, token.tokenHash).bind(2, token.uid).bind(3, token.createdAtMillis);
            // A token without a revocation time must be stored as NULL, because both revoking
            // updates look for NULL. A record that arrives with a time set is stored as already
            // revoked.
            if (token.revokedAtMillis)
                statement.bind(4, *token.revokedAtMillis);
            else
                statement.bind(4, std::nullopt);
            statement.run();
        });
    }

    std::optional<RefreshTokenRecord> refreshToken(std::string_view tokenHash) const override
    {
        return onSqliteAccounts([&]() -> std::optional<RefreshTokenRecord> {
            auto statement = _db.prepare(
                "SELECT token_hash, uid, created_at_ms, revoked_at_ms FROM auth_refresh_tokens "
                "WHERE token_hash = ?1");
            statement.bind(1, tokenHash);
            if (!statement.step())
                return std::nullopt;
            RefreshTokenRecord record{statement.text(0), statement.text(1), statement.integer(2),
                                      std::nullopt};
            // Revoked tokens are returned as well, so callers must look at revokedAtMillis. NULL
            // is tested first because SQLite reads a NULL as integer 0, which would pass for a
            // revocation in 1970.
            if (!statement.isNull(3))
                record.revokedAtMillis = statement.integer(3);
            return record;
        });
    }

    bool revokeRefreshToken(std::string_view tokenHash, std::int64_t atMillis) override
    {
        return onSqliteAccounts([&]() -> bool {
            // Test and change are one statement, so of two attempts to revoke a token only one
            // gets true. The first time is kept: revoking at 5000 and again at 9000 leaves 5000,
            // and the second call returns false.
            auto statement = _db.prepare(
                "UPDATE auth_refresh_tokens SET revoked_at_ms = ?2 "
                "WHERE token_hash = ?1 AND revoked_at_ms IS NULL");
            statement.bind(1, tokenHash).bind(2, atMillis).run();
            return _db.changes() > 0;
        });
    }

    int revokeRefreshTokensOf(std::string_view uid, std::int64_t atMillis) override
    {
        return onSqliteAccounts([&]() -> int {
            // Tokens revoked earlier keep their time and are not counted: with three tokens, one
            // of them already revoked, the result is 2. An unknown uid gives 0 and does not throw.
            auto statement = _db.prepare(
                "UPDATE auth_refresh_tokens SET revoked_at_ms = ?2 "
                "WHERE uid = ?1 AND revoked_at_ms IS NULL");
            statement.bind(1, uid).bind(2, atMillis).run();
            return _db.changes();
        });
    }

private:
    // Call it directly after the UPDATE it checks, inside the same onSqliteAccounts() work. The
    // count belongs to the connection, not to a statement, so another write in between would
    // replace it.
    void _requireChanged()
    {
        if (_db.changes() == 0)
            throw AuthError(auth_codes::kUserNotFound, "There is no user with this uid.");
    }

    // Mutable because the const lookups also prepare statements on it. Nothing here locks it; the
    // change counts read after an update rely on the store being used from one thread at a time.
    mutable sqlite::Connection _db;
};

} // namespace

std::unique_ptr<AccountStore> openSqliteAccountStore(const std::string &databasePath)
{
    // Construction runs inside the wrapper, so a database that cannot be opened or given its
    // tables is reported like any later database failure.
    return onSqliteAccounts([&] { return std::make_unique<SqliteAccountStore>(databasePath); });
}

} // namespace veltrana::backend
