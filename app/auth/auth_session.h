#pragma once

// Who is signed in, and how sure the App is of it.
//
// AuthSession is an immutable record (every field optional). The empty session stands for
// "nobody is signed in". Its state depends on the time: a session is fresh while fewer
// than 300 whole seconds have passed since freshlyResolvedAt (a time in the future counts
// as fresh), and
//   token, fresh, user       authenticated
//   token, fresh, no user    partial
//   token, user, not fresh   stale
//   anything else            unauthenticated
// state() reads the App's clock (veltrana::async::clock()), so tests move time with a
// FakeClock; stateAt() takes the time.
//
// JSON: keys only for set values; "startedAt", "freshlyResolvedAt" and "endedAt" as
// document-database timestamps (millisecond precision, as every date-time of the
// records); "user" and "customClaims" must be maps when present. The identity token is a
// secret: the text form prints "<redacted>" in its place.
//
// FirebaseUserCustomClaims are the roles and the deactivation mark the backend puts into
// the identity token; reading refuses an unknown role name and a "deactivated" that is
// not a boolean.

#include "app/core/models/user_account.h"
#include "app/core/models/user_role.h"
#include "app/core/records/record.h"

#include "lib/async/clock.h"

#include <chrono>
#include <optional>

namespace veltrana {

VELTRANA_ENUM(AuthStateType, unauthenticated, stale, partial, authenticated)

// How long a session counts as fresh after it was last confirmed against the backend.
inline constexpr std::chrono::seconds kAuthSessionFreshness{300};

struct FirebaseUserCustomClaims
{
    std::optional<QList<VeltranaUserRoleKey>> roles{};
    std::optional<bool> deactivated{};

    bool operator==(const FirebaseUserCustomClaims &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<FirebaseUserCustomClaims>("FirebaseUserCustomClaims",
            records::field("roles", &FirebaseUserCustomClaims::roles),
            records::field("deactivated", &FirebaseUserCustomClaims::deactivated));
        return s;
    }
};

struct AuthSession
{
    std::optional<QString> uid{};
    std::optional<QString> token{}; // the backend identity token: a secret
    std::optional<UserAccount> user{};
    std::optional<QDateTime> startedAt{};
    std::optional<QDateTime> freshlyResolvedAt{};
    std::optional<QDateTime> endedAt{}; // never set by the App; carried through copies and storage
    std::optional<FirebaseUserCustomClaims> customClaims{};

    // The state at the App clock's current time.
    AuthStateType state() const;
    AuthStateType stateAt(async::TimePoint now) const;
    // True while fewer than 300 whole seconds have passed since freshlyResolvedAt.
    bool isFreshAt(async::TimePoint now) const;

    bool isEmpty() const { return *this == AuthSession{}; }

    bool operator==(const AuthSession &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<AuthSession>("AuthSession",
            records::field("uid", &AuthSession::uid),
            records::field("token", &AuthSession::token).secret(),
            records::field("user", &AuthSession::user),
            records::field("startedAt", &AuthSession::startedAt),
            records::field("freshlyResolvedAt", &AuthSession::freshlyResolvedAt),
            records::field("endedAt", &AuthSession::endedAt),
            records::field("customClaims", &AuthSession::customClaims));
        return s;
    }
};

// A date-time of the App's clock, as the records hold it (UTC, milliseconds).
QDateTime dateTimeAt(async::TimePoint time);

} // namespace veltrana
