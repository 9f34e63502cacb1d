/*
 * Checks the small records shared across the app, mostly by reading a JSON map, comparing the
 * record and writing it back to pin the exact keys. Two styles of reading are set against each
 * other: lenient fields take a default or fallback, in places with a log entry, while strict ones
 * throw TypeError or ArgumentError. Where reports matter, the log capture is created before the
 * call so that it sees them.
 */
#include "app/core/models/country.h"
#include "app/core/models/date_only.h"
#include "app/core/models/shared_records.h"
#include "app/core/models/user_role.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::jsonMap;

TEST(PhoneNumber, PhilippineNumbersGetTheDefaultCountry)
{
    test::RegisteredLogCapture log;
    // The default country's dial code "+63" is cut from the front, leaving "9171234567" as the
    // number.
    const auto phone = VeltranaPhoneNumber::fromNormalizedNumber("+639171234567");
    EXPECT_EQ(phone.normalizedPhoneNumber, "+639171234567");
    EXPECT_EQ(phone.country, defaultCountry());
    EXPECT_EQ(phone.number, "9171234567");
    EXPECT_FALSE(phone.isVerified);
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST(PhoneNumber, OtherCountriesKeepTheirNumberButNoCountry)
{
    // Spaces are removed from the normalized form. The calling code 1 is still split off the
    // number, although no country is attached to show it.
    const auto phone = VeltranaPhoneNumber::fromNormalizedNumber("+1 415 555 2671");
    EXPECT_EQ(phone.normalizedPhoneNumber, "+14155552671");
    EXPECT_FALSE(phone.country);
    EXPECT_EQ(phone.number, "4155552671");
}

TEST(PhoneNumber, RejectedTextIsKeptAndLoggedOnce)
{
    test::RegisteredLogCapture log;
    const auto phone = VeltranaPhoneNumber::fromNormalizedNumber("not a number");
    // The comparison covers the whole record, so apart from the raw text each field must still
    // have its default value.
    EXPECT_EQ(phone, VeltranaPhoneNumber{.normalizedPhoneNumber = "not a number"});
    ASSERT_EQ(log.errorCount(), 1u);
    // A result of 0 from rfind with position 0 means that the line starts with this prefix.
    EXPECT_EQ(log.lines("error").front().rfind("Phone number error: ", 0), 0u);
}

TEST(PhoneNumber, RoundTripsWithItsCountry)
{
    const auto phone = VeltranaPhoneNumber::fromNormalizedNumber("+639171234567");
    const auto json = records::toJsonMap(phone);
    // Countries are written with the keys code and countryName, even though reading also accepts
    // countryCode and name.
    EXPECT_EQ(*json.find("country"), backend::Value(jsonMap(R"({"code": "PH", "countryName": "Philippines", "dialCode": "+63"})")));
    EXPECT_EQ(records::fromJson<VeltranaPhoneNumber>(json), phone);
    EXPECT_EQ(supportedCountries(), QList<VeltranaCountry>{defaultCountry()});
}

TEST(Country, ConvertersReadLenientlyWithTheirOwnFallbacks)
{
    test::RegisteredLogCapture log;
    // The same incomplete map gives two results: the optional converter fills the gaps with
    // placeholder words, while the Philippines converter arrives at the full default country.
    const auto onlyCode = jsonMap(R"({"countryCode": "PH"})");
    EXPECT_EQ(veltranaCountryOptionalConverter.fromJson(&onlyCode),
              (VeltranaCountry{"PH", "Unknown", "unknown"}));
    EXPECT_EQ(philippinesVeltranaCountryConverter.fromJson(&onlyCode), defaultCountry());

    const auto numeric = jsonMap(R"({"code": 63, "name": "Somewhere", "dialCode": 63})");
    EXPECT_EQ(veltranaCountryConverter.fromJson(&numeric), (VeltranaCountry{"63", "Somewhere", "63"}));
    // When both spellings are present, code wins over countryCode and countryName over name.
    const auto preferred = jsonMap(R"({"code": "US", "countryCode": "XX", "countryName": "USA", "name": "no"})");
    EXPECT_EQ(veltranaCountryConverter.fromJson(&preferred), (VeltranaCountry{"US", "USA", "unknown"}));

    // For a null map the two plain converters give the default country. The optional one gives
    // nothing, and it writes nothing as a null value.
    EXPECT_EQ(veltranaCountryConverter.fromJson(nullptr), defaultCountry());
    EXPECT_EQ(philippinesVeltranaCountryConverter.fromJson(nullptr), defaultCountry());
    EXPECT_FALSE(veltranaCountryOptionalConverter.fromJson(nullptr));
    EXPECT_EQ(veltranaCountryOptionalConverter.toJson(std::nullopt), backend::Value());
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST(DateOnly, ReadsLenientlyAndRollsOverLikeACalendar)
{
    // A missing day becomes 1, but a missing month has no default and throws, as the last check
    // shows.
    EXPECT_EQ(records::fromJson<VeltranaDateOnly>(jsonMap(R"({"year": 1990, "month": 3})")),
              (VeltranaDateOnly{1990, 3, 1}));
    // The day is stored under the key "date". Fractional numbers are accepted and cut, so 7.9
    // becomes 7.
    const auto seventh = records::fromJson<VeltranaDateOnly>(jsonMap(R"({"year": 1990.0, "month": 3, "date": 7.9})"));
    EXPECT_EQ(seventh, (VeltranaDateOnly{1990, 3, 7}));
    EXPECT_EQ(seventh.display(QLocale(QLocale::English, QLocale::UnitedStates)), "March 7, 1990");
    EXPECT_EQ(seventh.toDateTime(), QDateTime(QDate(1990, 3, 7), QTime(0, 0)));
    // Rolling over happens in toDate: month 13 of 2023 becomes January 2024, and April 31 becomes
    // May 1.
    EXPECT_EQ((VeltranaDateOnly{2023, 13, 1}).toDate(), QDate(2024, 1, 1));
    EXPECT_EQ((VeltranaDateOnly{2023, 4, 31}).toDate(), QDate(2023, 5, 1));
    EXPECT_EQ(records::toJsonMap(VeltranaDateOnly{1990, 3, 1}), jsonMap(R"({"year": 1990, "month": 3, "date": 1})"));
    EXPECT_THROW(records::fromJson<VeltranaDateOnly>(jsonMap(R"({"year": 1990})")), records::TypeError);
}

// Formatters are kept per locale and skeleton: each call still answers in its own locale and
// skeleton, dates in UTC whatever the moment's offset, times in the moment's own offset.
TEST(DateOnly, KeptFormattersAnswerForTheirOwnLocaleAndSkeleton)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDate day(2026, 3, 7);
    // The second round repeats each call after other locales and skeletons have been used in
    // between, so a formatter kept under the wrong key would show up as wrong text.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(formatDateWithSkeleton(day, "MMMd", us), "Mar 7");
        EXPECT_EQ(formatDateWithSkeleton(day, "MMMd", german), "7. März");
        EXPECT_EQ(formatDateWithSkeleton(day, "yMMMMd", us), "March 7, 2026");
        // At one hour ahead of UTC, 14:05 would print as 13:05 if converted to UTC. The next line
        // checks the same for an offset behind UTC.
        EXPECT_EQ(formatTimeWithSkeleton(QDateTime(day, QTime(14, 5), QTimeZone(3600)), "Hm", us), "14:05");
        EXPECT_EQ(formatTimeWithSkeleton(QDateTime(day, QTime(9, 30), QTimeZone(-5 * 3600)), "Hm", us), "09:30");
        // Same locale and skeleton as the first call but another day, so the formatter may be
        // reused but not its text.
        EXPECT_EQ(formatDateWithSkeleton(QDate(2026, 12, 31), "MMMd", us), "Dec 31");
    }
}

TEST(UserRole, DepartmentFallsBackButKeysAreStrict)
{
    // An unrecognised department is replaced while reading, so writing the role back gives
    // "unknown" and the text "sales" is lost.
    const auto role = records::fromJson<VeltranaUserRole>(jsonMap(R"({"key": "admin", "department": "sales"})"));
    EXPECT_EQ(role.department, SupportDepartment::unknown);
    EXPECT_TRUE(role.permissions.isEmpty());
    EXPECT_EQ(records::toJsonMap(role), jsonMap(R"({"key": "admin", "permissions": [], "department": "unknown"})"));

    EXPECT_THROW(records::fromJson<VeltranaUserRole>(jsonMap(R"({"key": "emperor"})")), records::ArgumentError);
    // This permission lacks its description, hence TypeError for a missing key. The next one has a
    // description but an unrecognised key, hence ArgumentError. Either fault inside the list fails
    // the whole role.
    EXPECT_THROW(records::fromJson<VeltranaUserRole>(
                     jsonMap(R"({"key": "admin", "permissions": [{"key": "clinicAdmin"}]})")),
                 records::TypeError);
    EXPECT_THROW(records::fromJson<VeltranaUserRole>(
                     jsonMap(R"({"key": "admin", "permissions": [{"key": "root", "description": "d"}]})")),
                 records::ArgumentError);
}

TEST(UserRole, GrantWithoutTimeReadsAsNowWithAWarning)
{
    test::RegisteredLogCapture log;
    // Two gaps are planted here: no grantedAt, which is replaced by the current time with a
    // warning, and a name card that cannot be read, which is replaced by the fallback card.
    const auto role = records::fromJson<VeltranaUserRole>(jsonMap(
        R"({"key": "support", "grantDetails": {"grantedByUserId": "u1", "grantedByNameCard": {"type": "x"}}})"));
    ASSERT_TRUE(role.grantDetails);
    // Reading the record sets the time slightly before this line runs, so a few seconds of
    // difference are allowed.
    EXPECT_LE(role.grantDetails->grantedAt.secsTo(QDateTime::currentDateTimeUtc()), 5);
    EXPECT_EQ(role.grantDetails->grantedByNameCard, fallbackNameCard());
    EXPECT_EQ(log.lines("warning").size(), 1u);
    EXPECT_EQ(log.errorCount(), 1u);
    const auto written = records::toJsonMap(*role.grantDetails);
    EXPECT_TRUE(written.find("grantedAt")->isTimestamp());
}

TEST(EmailConfig, EntriesDefaultAndStatusIsStrict)
{
    // Values filled in while reading are written out in full afterwards, including the empty skips
    // list.
    const auto config = records::fromJson<EmailConfig>(jsonMap(R"({"emails": [{"address": "a@b.c"}]})"));
    ASSERT_EQ(config.emails.size(), 1);
    EXPECT_EQ(config.emails[0].verificationStatus, EmailVerificationStatus::unverified);
    EXPECT_FALSE(config.emails[0].isSignInEmail);
    EXPECT_EQ(records::toJsonMap(config),
              jsonMap(R"({"emails": [{"address": "a@b.c", "verificationStatus": "unverified", "isSignInEmail": false}],
                          "skips": []})"));
    // The default covers a missing status only; a status that is present but unrecognised throws.
    EXPECT_THROW(records::fromJson<EmailEntry>(jsonMap(R"({"address": "a", "verificationStatus": "maybe"})")),
                 records::ArgumentError);
}

TEST(SharedRecords, StorageFilePrintsAndPolicyNeedsItsKeys)
{
    const FirebaseStorageFile file{"a", "b", "c", "d"};
    EXPECT_EQ(records::toString(file), "FirebaseStorageFile(path: a, name: b, displayPath: c, initialDownloadUrl: d)");
    EXPECT_THROW(records::fromJson<FirebaseStorageFile>(jsonMap(R"({"path": "a", "name": "b", "displayPath": "c"})")),
                 records::TypeError);
    EXPECT_THROW(records::fromJson<PrivacyPolicy>(jsonMap(R"({"version": "1", "content": "c"})")),
                 records::TypeError);
    EXPECT_EQ(soundAssetPath(Sound::fail), "assets/audio/fail.wav");
    EXPECT_EQ(records::enumText(PresenceType::idle), "PresenceType.idle");
}

TEST(SharedRecords, PushTokensStayOutOfTheTextForm)
{
    // Both sample tokens contain the word "secret", so a single search of the text covers them.
    // Redaction applies to the text form alone: the JSON map must still carry the real values.
    const FirebaseMessagingToken token{.token = "device-secret", .apnsToken = "apns-secret", .platform = "linux"};
    const QString text = records::toString(token);
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
    EXPECT_TRUE(text.contains("token: <redacted>"));
    EXPECT_TRUE(text.contains("platform: linux"));
    EXPECT_EQ(records::toJsonMap(token),
              jsonMap(R"({"debug": false, "token": "device-secret", "apnsToken": "apns-secret", "platform": "linux"})"));
}

} // namespace
} // namespace veltrana
