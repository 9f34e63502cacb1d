/*
 * Checks the records that describe a clinician's licence, career, payouts, taxes and identity
 * check, above all what each does with input it can't read. Some fields are strict and throw, some
 * fall back to an unknown value, and credentials keep the unreadable map whole. Tests parse a JSON
 * literal, read it through a converter or records::fromJson, and often write it back to show which
 * information survives. Where a fallback is expected to log, a capture opened before the read
 * counts the error lines.
 */
#include "app/core/models/clinician_credentials.h"
#include "app/core/models/identity_records.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using test::jsonMap;

// A complete, valid licence. Tests that need a broken one remove a key from it, so that key is the
// sole cause of the failure.
const char *kPhilippineCredentials = R"({"type": "philippine", "prcLicenseNumber": "123", "issuingAuthority": "PRC",
    "writtenSignature": {"resourceUrl": "u", "sourceCanonicalId": "s"}, "approvedAt": "2024-01-02T00:00:00Z"})";

std::optional<ClinicianCredentials> readCredentials(const records::JsonMap &map)
{
    return clinicianCredentialsOptionalConverter.fromJson(&map);
}

TEST(ClinicianCredentials, PhilippineLicencesRead)
{
    test::RegisteredLogCapture log;
    const auto credentials = readCredentials(jsonMap(kPhilippineCredentials));
    ASSERT_TRUE(credentials);
    const auto *philippine = credentials->as<PhilippineClinicianCredentials>();
    ASSERT_TRUE(philippine);
    EXPECT_EQ(philippine->prcLicenseNumber, "123");
    // The Z in the text makes this an instant in UTC, so the expected value doesn't depend on the
    // time zone of the machine.
    EXPECT_EQ(philippine->approvedAt, QDateTime(QDate(2024, 1, 2), QTime(0, 0), QTimeZone::utc()));
    const auto written = credentials->toJson().asMap();
    // The date came in as text but goes out as a timestamp, so the written map differs from the
    // input map. The round trip below therefore compares credentials, not maps.
    EXPECT_TRUE(written.find("approvedAt")->isTimestamp());
    EXPECT_EQ((--written.end())->first, "type") << "the tag is written last";
    EXPECT_EQ(readCredentials(written), credentials);
    EXPECT_EQ(log.errorCount(), 0u);
}

// Credentials that can't be read become the unknown member with the input under raw, so nothing is
// lost when the record is saved again.
TEST(ClinicianCredentials, UnreadableCredentialsAreKeptWholeUnderRaw)
{
    struct Case
    {
        const char *rule;
        records::JsonMap input;
        std::size_t logged;
    };
    records::JsonMap noSignature = jsonMap(kPhilippineCredentials);
    noSignature.erase("writtenSignature");
    // A missing tag is accepted silently, while a tag that names no member, or a known tag with a
    // required field missing, logs one line.
    for (const Case &c : std::vector<Case>{
             {"missing signature", noSignature, 1},
             {"no type", jsonMap(R"({"licenseId": "L"})"), 0},
             {"tag that names no value", jsonMap(R"({"type": "martian", "licenseId": "L"})"), 1},
         }) {
        SCOPED_TRACE(c.rule);
        test::RegisteredLogCapture log;
        const auto credentials = readCredentials(c.input);
        ASSERT_TRUE(credentials);
        // The expected value leaves licenseId at its default even where the input says "L": on
        // this path the input's fields are not picked apart and stay in raw alone.
        EXPECT_EQ(credentials, ClinicianCredentials(UnknownClinicianCredentials{.raw = c.input}));
        ASSERT_EQ(log.errorCount(), c.logged);
        if (c.logged) {
            // The logged line must carry the path of the failure, which starts with $ for the root
            // of the record.
            EXPECT_NE(log.lines("error").front().find(", at $"), std::string::npos) << log.lines("error").front();
        }

        const backend::Value written = clinicianCredentialsOptionalConverter.toJson(credentials);
        // The default licenseId is written as an empty text, not copied from raw.
        EXPECT_EQ(*written.asMap().find("licenseId"), backend::Value(""));
        EXPECT_EQ(*written.asMap().find("type"), backend::Value("unknown"));
        EXPECT_EQ(*written.asMap().find("raw"), backend::Value(c.input));
        // The written tag is now "unknown", so this read takes the ordinary route for that member
        // and must find raw again, without nesting it in another raw.
        EXPECT_EQ(readCredentials(written.asMap()), credentials) << "written back, it reads as the same member";
    }
}

// An explicit "unknown" tag is a valid one: licenseId is read from its own key and raw stays
// unset. Compare the input without a tag, whose "L" ends up only inside raw.
TEST(ClinicianCredentials, UnknownTagReadsItsOwnFields)
{
    const auto credentials = readCredentials(jsonMap(R"({"type": "unknown", "licenseId": "L"})"));
    EXPECT_EQ(credentials, ClinicianCredentials(UnknownClinicianCredentials{.licenseId = "L"}));
    EXPECT_FALSE(clinicianCredentialsOptionalConverter.fromJson(nullptr));
    EXPECT_EQ(clinicianCredentialsOptionalConverter.toJson(std::nullopt), backend::Value());
}

TEST(ProfessionalHistory, ShortTextsAndLenientIndexes)
{
    EXPECT_EQ((MedicalResidency{"Surgery", "PGH"}).shortDisplay(), "Surgery at PGH");
    EXPECT_EQ((MedicalFellowship{"Cardiology", "HC"}).shortDisplay(), "Cardiology at HC");
    EXPECT_EQ((EducationAttainment{.title = "BS"}).shortDisplay(), "BS");
    // An institution that is set but empty still counts as present, so the " at " stays; only an
    // unset one drops it.
    EXPECT_EQ((EducationAttainment{.title = "BS", .institution = ""}).shortDisplay(), "BS at ");
    EXPECT_EQ((Employment{.jobTitle = "Nurse", .companyName = "Clinic"}).shortDisplay(), "Nurse at Clinic");

    const auto residency = records::fromJson<MedicalResidency>(
        jsonMap(R"({"residencyField": "Surgery", "institution": "PGH", "index": 2.7})"));
    // A fractional index is cut, not rounded: 2.7 becomes 2.
    EXPECT_EQ(residency.index, 2);
    // The status is strict here: a name outside the enumeration fails the whole read.
    EXPECT_THROW(records::fromJson<EducationAttainment>(jsonMap(R"({"title": "BS", "status": "dropped"})")),
                 records::ArgumentError);
}

TEST(ProfessionalHistory, EmploymentDefaultsAndLocation)
{
    const auto employment = records::fromJson<Employment>(jsonMap(R"({"jobTitle": "Nurse", "companyName": "C",
        "startDate": {"year": 2020, "month": 1}, "location": {"fullName": "no tag"}})"));
    EXPECT_FALSE(employment.isCurrent);
    // A location map without a tag becomes the unknown location instead of failing. Its fullName
    // isn't kept, so writing gives the tag alone.
    EXPECT_EQ(employment.location, unknownRepresentedLocation());
    const auto written = records::toJsonMap(employment);
    EXPECT_EQ(*written.find("isCurrent"), backend::Value(false));
    EXPECT_EQ(*written.find("location"), backend::Value(jsonMap(R"({"type": "unknown"})")));

    // No location key means no location at all, which must stay distinct from the unknown one and
    // is left out when written.
    const auto noLocation = records::fromJson<Employment>(jsonMap(R"({"jobTitle": "N", "companyName": "C"})"));
    EXPECT_FALSE(noLocation.location);
    EXPECT_FALSE(records::toJsonMap(noLocation).contains("location"));
    // The leniency covers the content of a location map, not a value of another kind.
    EXPECT_THROW(records::fromJson<Employment>(jsonMap(R"({"jobTitle": "N", "companyName": "C", "location": "x"})")),
                 records::TypeError);
}

TEST(IdentityRecords, PayoutAndTaxStatusesFallBackButMustBeThere)
{
    // "frozen" names no status and reads as unknown. Writing then gives "unknown", so the original
    // word is gone after a round trip.
    const auto payout = records::fromJson<PayoutAccountSummary>(jsonMap(R"({"status": "frozen"})"));
    EXPECT_EQ(payout.status, PayoutAccountStatus::unknown);
    EXPECT_FALSE(payout.type);
    EXPECT_EQ(records::toJsonMap(payout), jsonMap(R"({"status": "unknown"})"));
    const auto typed = records::fromJson<PayoutAccountSummary>(jsonMap(R"({"status": "verified", "type": "paypal"})"));
    EXPECT_EQ(records::toJsonMap(typed), jsonMap(R"({"status": "verified", "type": "unknown"})"));
    // The fallback handles names it doesn't know, not a missing status, which still throws.
    EXPECT_THROW(records::fromJson<PayoutAccountSummary>(jsonMap(R"({"type": "bank"})")), records::ArgumentError);

    const auto tax = records::fromJson<TaxRegistrationSummary>(jsonMap(R"({"status": "pendingVerification"})"));
    // hasCertificate was not in the input; its default of false is written out all the same.
    EXPECT_EQ(records::toJsonMap(tax), jsonMap(R"({"status": "pendingVerification", "hasCertificate": false})"));
}

TEST(IdentityRecords, VerificationIsStrictButItsNameCardIsNot)
{
    test::RegisteredLogCapture log;
    // An unknown level throws and must not log, since the count of one further down covers this
    // read too.
    EXPECT_THROW(records::fromJson<IdentityVerification>(jsonMap(R"({"status": "verified", "level": "level9"})")),
                 records::ArgumentError);
    const auto verification = records::fromJson<IdentityVerification>(jsonMap(
        R"({"status": "verified", "level": "level2", "lastAssessedByNameCard": {"type": "person"}})"));
    // The card is a person without names, so the card converter logs once and supplies the
    // fallback, and the verification around it still reads.
    EXPECT_EQ(verification.lastAssessedByNameCard, fallbackNameCard());
    EXPECT_EQ(log.errorCount(), 1u);
    // A text where the card's map belongs is a type failure of the verification itself, before any
    // card fallback can apply.
    EXPECT_THROW(records::fromJson<IdentityVerification>(
                     jsonMap(R"({"status": "verified", "level": "level2", "lastAssessedByNameCard": "Ana"})")),
                 records::TypeError);
}

} // namespace
} // namespace veltrana
