/*
 * Checks how an AuthSession derives its state from its token, its user and the age of its last
 * resolution, and how it is written to a backend::Map and read back. The sessions come from one
 * builder that is given a point in time, and a fake clock stands in for the current time, so a
 * test can cross the 300 second boundary without waiting. The last test sends the same map through
 * a database file that is closed and opened again.
 */
#include "app/auth/auth_session.h"

#include "app/core/database/sembast_database_service.h"

#include "lib/async/fake_clock.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using test::await;

UserAccount someUser()
{
    UserAccount user;
    user.id = QStringLiteral("u1");
    user.email = QStringLiteral("ada@example.com");
    return user;
}

// Both times get the same instant, so a test that has to tell them apart overwrites one
// afterwards. The uid is set even without token and user, so the result is never the empty
// session.
AuthSession sessionResolvedAt(async::TimePoint resolved, bool withToken, bool withUser)
{
    AuthSession session;
    session.uid = QStringLiteral("u1");
    if (withToken)
        session.token = QStringLiteral("header.payload.signature");
    if (withUser)
        session.user = someUser();
    session.startedAt = dateTimeAt(resolved);
    session.freshlyResolvedAt = dateTimeAt(resolved);
    return session;
}

// Token and user together are authenticated below 300 s and stale from 300 s on. A token alone is
// partial at 10 s but unauthenticated at 400 s, and a user alone is unauthenticated at both ages.
TEST(AuthSessionTest, StateFollowsTheTableAndThe300SecondBoundary)
{
    async::FakeClock clock;
    // state() takes no time argument and reads the current time itself, so the override has to be
    // in place before the first call. It refers to the clock and is therefore declared after it.
    async::ScopedTimeOverride time(clock, clock);
    const auto now = clock.now();
    struct Case
    {
        const char *name;
        std::chrono::milliseconds age;
        bool token;
        bool user;
        AuthStateType expected;
    };
    const Case cases[] = {
        {"token and user, 299 s", 299s, true, true, AuthStateType::authenticated},
        {"token and user, 299.999 s (whole seconds)", 299999ms, true, true, AuthStateType::authenticated},
        {"token and user, 300 s", 300s, true, true, AuthStateType::stale},
        {"token and user, resolved in the future", -60s, true, true, AuthStateType::authenticated},
        {"token only, 10 s", 10s, true, false, AuthStateType::partial},
        {"token only, 400 s", 400s, true, false, AuthStateType::unauthenticated},
        {"user only, 10 s", 10s, false, true, AuthStateType::unauthenticated},
        {"user only, 400 s", 400s, false, true, AuthStateType::unauthenticated},
    };
    for (const auto &c : cases) {
        // The age is subtracted: 300 s gives a resolution 300 s ago, while -60 s gives one 60 s
        // ahead of now.
        const AuthSession session = sessionResolvedAt(now - c.age, c.token, c.user);
        EXPECT_EQ(session.state(), c.expected) << c.name;
    }

    // A token and a user without any resolution time are never fresh.
    AuthSession unresolved = sessionResolvedAt(now, true, true);
    unresolved.freshlyResolvedAt.reset();
    EXPECT_EQ(unresolved.state(), AuthStateType::stale);

    // The state moves with the clock alone.
    const AuthSession session = sessionResolvedAt(now, true, true);
    // The session is const, so only the clock can change the answer: 299 s and then 1 s make
    // exactly 300 s, the first stale age.
    clock.advance(299s);
    EXPECT_EQ(session.state(), AuthStateType::authenticated);
    clock.advance(1s);
    EXPECT_EQ(session.state(), AuthStateType::stale);
}

TEST(AuthSessionTest, EmptySessionIsUnauthenticatedAndWritesTheEmptyMap)
{
    const AuthSession empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.state(), AuthStateType::unauthenticated);
    // An empty session writes no keys at all, not keys with null values.
    EXPECT_TRUE(records::toJsonMap(empty).empty());
    // Explicit nulls read like absent keys. A null user is accepted here, although a user of the
    // wrong type is refused.
    EXPECT_EQ(records::fromJson<AuthSession>(backend::Map{{"uid", backend::Value()}, {"user", backend::Value()}}),
              empty);
}

TEST(AuthSessionTest, JsonRoundTripsWithTimestampsAndRedactsTheTokenInItsTextForm)
{
    async::FakeClock clock;
    AuthSession session = sessionResolvedAt(clock.now() + 123ms, true, true);
    session.endedAt = dateTimeAt(clock.now() + 1h);
    session.customClaims = FirebaseUserCustomClaims{QList<VeltranaUserRoleKey>{VeltranaUserRoleKey::owner}, false};

    const backend::Map json = records::toJsonMap(session);
    EXPECT_TRUE(json.find("startedAt")->isTimestamp());
    // The role is written by its name, and a flag that is set to false is still written, which
    // keeps it apart from an unset one.
    EXPECT_EQ(*json.find("customClaims"),
              backend::Value(backend::Map{{"roles", backend::Array{"owner"}}, {"deactivated", false}}));
    EXPECT_EQ(records::fromJson<AuthSession>(json), session);

    const QString text = records::toString(session);
    EXPECT_TRUE(text.startsWith(QStringLiteral("AuthSession(uid: u1, token: <redacted>, user: UserAccount(")));
    // Searches for the front part of the token only, so a shortened print of it would be caught as
    // well.
    EXPECT_FALSE(text.contains(QStringLiteral("header.payload")));
}

// Each map is wrong in a single place, and the reader must throw instead of dropping the field or
// guessing a value.
TEST(AuthSessionTest, ReadersRefuseBadShapes)
{
    EXPECT_THROW(records::fromJson<AuthSession>(backend::Map{{"user", "u1"}}), records::RecordError);
    EXPECT_THROW(records::fromJson<AuthSession>(backend::Map{{"customClaims", backend::Array{}}}),
                 records::RecordError);
    // The shape is right here, an array of strings, but "pilot" names no known role.
    EXPECT_THROW(records::fromJson<FirebaseUserCustomClaims>(backend::Map{{"roles", backend::Array{"pilot"}}}),
                 records::RecordError);
    EXPECT_THROW(records::fromJson<FirebaseUserCustomClaims>(backend::Map{{"deactivated", "yes"}}),
                 records::RecordError);
    // Claims of an identity token carry more than the custom ones; those are ignored.
    EXPECT_EQ(records::fromJson<FirebaseUserCustomClaims>(
                  backend::Map{{"sub", "u1"}, {"iat", 1}, {"roles", backend::Array{"admin"}}}),
              (FirebaseUserCustomClaims{QList<VeltranaUserRoleKey>{VeltranaUserRoleKey::admin}, std::nullopt}));
}

// The directory is declared first and so removed last, after both database objects that use files
// in it are gone.
TEST(AuthSessionTest, StoredSessionRoundTripsThroughTheLocalDatabase)
{
    QTemporaryDir dir;
    test::LogCapture log;
    auto preferences = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    const QString path = dir.filePath(QStringLiteral("veltrana.db"));
    async::FakeClock clock(async::FakeClock::defaultStart() + 987654321us);
    AuthSession session = sessionResolvedAt(clock.now(), true, true);
    // The three times differ, 5 s before, at and 45 ms after the clock's now, so swapped fields
    // would show.
    session.startedAt = dateTimeAt(clock.now() - 5s);
    session.endedAt = dateTimeAt(clock.now() + 45ms);
    {
        // The block destroys the first service before the second opens the same path, so the row
        // has to come from the file and not from the first object's memory.
        SembastDatabaseService db(path, log.logger, preferences, PackageInfo{"Veltrana", "pkg", "1.0", "3"});
        await(db.init());
        await(db.insertOrUpdate(QStringLiteral("tAuthSession"), QStringLiteral("u1"), records::toJsonMap(session)));
    }
    SembastDatabaseService reopened(path, log.logger, preferences, PackageInfo{"Veltrana", "pkg", "1.0", "3"});
    await(reopened.init());
    const auto stored = await(reopened.get(QStringLiteral("tAuthSession"), QStringLiteral("u1")));
    ASSERT_TRUE(stored.has_value());
    const AuthSession back = records::fromJson<AuthSession>(*stored);
    EXPECT_EQ(back, session);
    // Compares the instants in milliseconds, the precision of QDateTime, independently of what the
    // session's own equality takes into account.
    EXPECT_EQ(back.startedAt->toMSecsSinceEpoch(), session.startedAt->toMSecsSinceEpoch());
    EXPECT_EQ(back.freshlyResolvedAt->toMSecsSinceEpoch(), session.freshlyResolvedAt->toMSecsSinceEpoch());
    EXPECT_EQ(back.endedAt->toMSecsSinceEpoch(), session.endedAt->toMSecsSinceEpoch());
}

} // namespace
} // namespace veltrana
