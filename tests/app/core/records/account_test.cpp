/*
 * Checks how profile cards, user accounts and general preferences turn into JSON maps and back.
 * Two builders fill records with sample values, and the tests send these through the converters,
 * sometimes by way of JSON text, and compare whole records at the end. Small hand-written JSON
 * documents cover the other side: which input gets a default, which falls back with a logged error
 * and which throws. Tests that count errors create their log capture before converting, since it
 * records only while it is alive.
 */
#include "app/core/models/general_preferences.h"
#include "app/core/models/user_account.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using test::jsonMap;

// The 10 milliseconds matter: a converter that kept whole seconds would fail the equality checks.
// It is the same instant as the text "2024-05-06T07:08:09.010Z" read in the test of dates below.
const QDateTime kInstant = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10), QTimeZone::utc());

// Mixes usual and custom variants of the unions, and sets optional parts in one place while
// leaving them out in another: the residency has index 0, the fellowship has none, and only the
// banner has a storage file. A field not set here keeps its default, so the round trip could not
// notice its loss; add new fields here too.
ProfileCard fullProfileCard()
{
    return ProfileCard{
        .nameCard = NameCard(PersonNameCard{.firstName = "Ana", .surName = "Cruz", .prefix = "Dr."}),
        .birthdate = VeltranaDateOnly{1990, 2, 28},
        .biologicalSex = BiologicalSex{BiologicalSexType::female},
        .genderIdentity = GenderIdentity(CustomGenderIdentity{.displayName = "Own words"}),
        .pronouns = Pronouns(UsualPronouns{PronounsType::sheHer}),
        .representedLocation = RepresentedLocation(PhilippineRepresentedLocation{
            .city = {.id = "c1", .name = "Makati", .isCity = true}, .region = PhilippineRegion{.name = "NCR"}}),
        .photo = VeltranaImage{.resourceUrl = "https://img/1", .sourceCanonicalId = "p1", .aspectRatio = 0.75},
        .bannerImage = VeltranaImage{.resourceUrl = "https://img/2", .sourceCanonicalId = "b1",
                                     .storageFile = FirebaseStorageFile{"p", "n", "d", "u"}},
        .bio = "Hello",
        .specialty = MedicalSpecialty(UsualMedicalSpecialty{MedicalSpecialtyType::surgery,
                                                            MedicalSubspecialtyType::vascularSurgery}),
        .medicalRole = MedicalRole(UsualMedicalRole{MedicalRoleType::doctor}),
        .residencies = {{"Surgery", "PGH", 0}},
        .fellowships = {{"Vascular", "HC", std::nullopt}},
        .educationAttainments = {{.title = "MD", .institution = "UP", .category = EducationAttainmentCategory::graduate,
                                  .status = EducationAttainmentStatus::completed,
                                  .completedAt = VeltranaDateOnly{2015, 6, 1}}},
        .employments = {{.jobTitle = "Surgeon", .companyName = "PGH", .startDate = VeltranaDateOnly{2016, 1, 1},
                         .location = RepresentedLocation(CustomRepresentedLocation{.fullName = "Manila"}),
                         .isCurrent = true, .index = 1}},
        .interests = {Interest(UsualInterest{InterestType::yoga}), Interest(CustomInterest{.displayName = "Chess"})},
        .identityVerification = IdentityVerification{.status = IdentityVerificationStatus::verified,
                                                     .level = IdentityVerificationLevel::level2,
                                                     .lastAssessedAt = kInstant},
    };
}

// Several tests depend on particular values here. The roles test looks up both owner and support
// and dereferences the results, so both must stay. The text test searches for the four credential
// strings, and expects the Apple family name and email, left unset here, to print as null.
UserAccount fullUserAccount()
{
    return UserAccount{
        .id = "u1",
        .deactivated = false,
        .email = "ana@example.com",
        .emailConfig = EmailConfig{.emails = {{.address = "ana@example.com", .isSignInEmail = true, .addedAt = kInstant}},
                                   .createdAt = kInstant},
        .profileCard = fullProfileCard(),
        .phoneNumber = VeltranaPhoneNumber::fromNormalizedNumber("+639171234567"),
        .activityMetadata = UserActivityMetadata{.lastSignInAt = kInstant},
        .accountCreationTime = kInstant,
        .firebaseMessagingTokens = {{.registeredAt = kInstant, .token = "t1", .platform = "linux"}},
        .roles = {{VeltranaUserRoleKey::owner, VeltranaUserRole{.key = VeltranaUserRoleKey::owner}},
                  {VeltranaUserRoleKey::support,
                   VeltranaUserRole{.key = VeltranaUserRoleKey::support,
                                    .permissions = {{VeltranaPermissionKey::functionsAdmin, "f"}},
                                    .grantDetails = UserRoleGrantDetails{.grantedAt = kInstant, .grantedByUserId = "u0"},
                                    .department = SupportDepartment::tech}}},
        .clinicianCredentials = ClinicianCredentials(UnknownClinicianCredentials{.licenseId = "L"}),
        .payoutAccountSummary = PayoutAccountSummary{.status = PayoutAccountStatus::verified,
                                                     .type = PayoutAccountType::gcash,
                                                     .maskedAccountNumber = "****1234"},
        .taxRegistrationSummary = TaxRegistrationSummary{.status = TaxRegistrationStatus::rejected},
        .appleCredential = VeltranaAppleCredential{.identityToken = "apple-token", .authorizationCode = "apple-code",
                                                   .nonce = "apple-nonce", .givenName = "Ana"},
        .googleCredential = VeltranaGoogleCredential{.id = "g1", .idToken = "google-token"},
    };
}

TEST(ProfileCard, FullCardRoundTripsThroughText)
{
    // Created before the first conversion so that the final count covers writing as well as
    // reading.
    test::RegisteredLogCapture log;
    const ProfileCard card = fullProfileCard();
    const std::string text = backend::toJsonText(records::toJson(card));
    EXPECT_EQ(records::fromJson<ProfileCard>(backend::fromJsonText(text)), card);
    // Equality alone would pass a converter that logs an error and still ends up with the right
    // value, so silence is checked separately.
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST(ProfileCard, EmptyCardWritesEmptyUnionsAndListsAndReadsThemBack)
{
    // Unset fields such as the birth date are left out, while the two unions are written as empty
    // objects and the lists as empty lists.
    const records::JsonMap written = records::toJsonMap(ProfileCard{});
    EXPECT_EQ(written, jsonMap(R"({"genderIdentity": {}, "pronouns": {}, "residencies": [], "fellowships": [],
        "educationAttainments": [], "employments": [], "interests": []})"));
    const ProfileCard read = records::fromJson<ProfileCard>(written);
    // An empty object does not read back as an unset field: it becomes the unknown variant, whose
    // display name is "Unknown". This is why single fields are checked here instead of comparing
    // with an empty card. The medical role was never written, so it stays unset.
    EXPECT_EQ(read.genderIdentity, GenderIdentity(UsualGenderIdentity{GenderIdentityType::unknown}));
    EXPECT_EQ(read.pronouns->displayName(), "Unknown");
    EXPECT_FALSE(read.medicalRole);
}

TEST(ProfileCard, BrokenValuesFallBackButBrokenRecordsFailTheCard)
{
    test::RegisteredLogCapture log;
    const ProfileCard card = records::fromJson<ProfileCard>(jsonMap(R"({
        "nameCard": {"type": "person"}, "genderIdentity": {"type": "wizard"},
        "representedLocation": {"type": "moon"}, "interests": [{"type": "other"}, {"type": "yoga"}]})"));
    EXPECT_EQ(card.nameCard, fallbackNameCard());
    EXPECT_FALSE(card.genderIdentity);
    EXPECT_EQ(card.representedLocation, unknownRepresentedLocation());
    // The broken first interest keeps its place in the list and does not disturb the valid one
    // after it.
    EXPECT_EQ(card.interests, (QList<Interest>{UsualInterest{InterestType::other}, UsualInterest{InterestType::yoga}}));
    // One error for each of the four broken values: name card, gender identity, location and first
    // interest. The valid "yoga" adds none.
    EXPECT_EQ(log.errorCount(), 4u);

    // These fail the whole card instead of falling back. A union given as a string or null throws,
    // while an object with an unknown type depends on the field: "wizard" throws for the medical
    // role, though the gender identity above merely became unset.
    for (const char *json : {R"({"interests": ["yoga"]})", R"({"interests": [null]})",
                             R"({"genderIdentity": "cisMan"})", R"({"biologicalSex": {"type": "robot"}})",
                             R"({"medicalRole": {"type": "wizard"}})", R"({"birthdate": {"month": 1}})",
                             R"({"employments": [{"jobTitle": "x"}]})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(records::fromJson<ProfileCard>(jsonMap(json)), records::RecordError);
    }
}

TEST(ProfileCard, AgeCountsCompletedYears)
{
    // Born on 29 February, so most years lack the exact birthday. On 28 February 2023 the year
    // difference of 23 is reduced to 22 because the birthday has not been reached; on 1 March it
    // counts in full.
    const ProfileCard leapling{.birthdate = VeltranaDateOnly{2000, 2, 29}};
    EXPECT_EQ(leapling.age(QDate(2023, 2, 28)), 22);
    EXPECT_EQ(leapling.age(QDate(2023, 3, 1)), 23);
    // The same rule gives a negative age: 1999 - 2000 = -1, and one less because 1 January comes
    // before 29 February.
    EXPECT_EQ(leapling.age(QDate(1999, 1, 1)), -2) << "a birth date in the future is not clamped";
    EXPECT_FALSE(ProfileCard{}.age());
}

TEST(UserAccount, EmptyDocumentReadsAndWritesOnlyTheCollections)
{
    // No account field is required for reading, not even the id. Writing omits what is unset, but
    // the token list and the role map appear even when empty.
    const UserAccount account = records::fromJson<UserAccount>(records::JsonMap{});
    EXPECT_EQ(account, UserAccount{});
    EXPECT_EQ(records::toJsonMap(account), jsonMap(R"({"firebaseMessagingTokens": [], "roles": {}})"));
}

TEST(UserAccount, FullAccountRoundTripsAndKeepsKeyOrder)
{
    test::RegisteredLogCapture log;
    const UserAccount account = fullUserAccount();
    const records::JsonMap json = records::toJsonMap(account);
    // Collected by walking the map, so the comparison covers the order of the keys as well as
    // their presence. A new account field that is written must be added at its right place in the
    // list.
    std::vector<std::string> keys;
    for (const auto &entry : json)
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "deactivated", "email", "emailConfig", "profileCard",
                                              "phoneNumber", "activityMetadata", "accountCreationTime",
                                              "firebaseMessagingTokens", "roles", "clinicianCredentials",
                                              "payoutAccountSummary", "taxRegistrationSummary", "appleCredential",
                                              "googleCredential"}));
    // In the map a date is a timestamp value, not text. The trip through JSON text below must
    // therefore bring back the same instant from its text form.
    EXPECT_EQ(*json.find("accountCreationTime"), backend::Value(backend::Timestamp::fromMillis(kInstant.toMSecsSinceEpoch())));
    const backend::Value viaText = backend::fromJsonText(backend::toJsonText(json));
    EXPECT_EQ(records::fromJson<UserAccount>(viaText), account);
    // Records that compare equal must also hash equal, even when one of them was rebuilt from
    // text.
    EXPECT_EQ(records::hashCode(records::fromJson<UserAccount>(viaText)), records::hashCode(account));
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST(UserAccount, TextFormHidesCredentials)
{
    const QString text = records::toString(fullUserAccount());
    // Fields print in declaration order with their names, and a plain value such as the email is
    // shown as it is.
    EXPECT_TRUE(text.startsWith("UserAccount(id: u1, deactivated: false, email: ana@example.com, emailConfig: "));
    // Searches the text of the whole account, so a secret that leaks through any nested record is
    // caught, not just one in its own field.
    for (const char *secret : {"apple-token", "apple-code", "apple-nonce", "google-token"})
        EXPECT_FALSE(text.contains(secret)) << secret;
    // Only the token, code and nonce are masked. Unset fields still print, as null, and the given
    // name stays readable.
    EXPECT_TRUE(text.contains("VeltranaAppleCredential(identityToken: <redacted>, authorizationCode: <redacted>, "
                              "nonce: <redacted>, familyName: null, givenName: Ana, email: null)"));
    EXPECT_TRUE(text.contains("idToken: <redacted>)"));
}

TEST(UserAccount, RolesAndTokens)
{
    const auto owner = records::fromJson<UserAccount>(jsonMap(R"({"roles": {"owner": {"key": "owner"}}})"));
    EXPECT_TRUE(owner.roles.contains(VeltranaUserRoleKey::owner));
    // An unknown role key is not skipped or mapped to a default: it fails the account, although
    // the role stored under it is valid.
    EXPECT_THROW(records::fromJson<UserAccount>(jsonMap(R"({"roles": {"emperor": {"key": "owner"}}})")),
                 records::ArgumentError);

    UserAccount twoRoles = fullUserAccount();
    UserAccount swapped = twoRoles;
    // Holds the same two roles inserted in the opposite order. Equality and hash must ignore that
    // order, so a hash that mixes entries by position would break the check below.
    swapped.roles = {{VeltranaUserRoleKey::support, *twoRoles.roles.find(VeltranaUserRoleKey::support)},
                     {VeltranaUserRoleKey::owner, *twoRoles.roles.find(VeltranaUserRoleKey::owner)}};
    EXPECT_EQ(swapped, twoRoles);
    EXPECT_EQ(records::hashCode(swapped), records::hashCode(twoRoles));

    // Tokens form a list, so unlike the roles their order counts: a, b differs from b, a.
    UserAccount tokens{.firebaseMessagingTokens = {{.token = "a"}, {.token = "b"}}};
    UserAccount reversed{.firebaseMessagingTokens = {{.token = "b"}, {.token = "a"}}};
    EXPECT_NE(tokens, reversed);
}

TEST(UserAccount, DatesAndBrokenEntries)
{
    test::RegisteredLogCapture log;
    // A creation time given as ISO text is accepted as well as a timestamp. The credentials name a
    // known type but lack its fields, so they fall back to the unknown variant and log the single
    // error counted below.
    const auto fromText = records::fromJson<UserAccount>(jsonMap(R"({"accountCreationTime": "2024-05-06T07:08:09.010Z",
        "clinicianCredentials": {"type": "philippine"}})"));
    EXPECT_EQ(fromText.accountCreationTime, kInstant);
    // Stops the test when the value is unset, since the next line dereferences it.
    ASSERT_TRUE(fromText.clinicianCredentials);
    EXPECT_TRUE(fromText.clinicianCredentials->as<UnknownClinicianCredentials>());
    EXPECT_EQ(log.errorCount(), 1u);

    // None of these has a fallback: a wrong basic type, a nested record lacking required fields, a
    // list entry that is not an object, and an error deep inside the profile card each fail the
    // whole account.
    for (const char *json : {R"({"email": 5})", R"({"deactivated": "no"})", R"({"phoneNumber": {}})",
                             R"({"appleCredential": {"identityToken": "t", "authorizationCode": "c"}})",
                             R"({"firebaseMessagingTokens": [1]})", R"({"profileCard": {"bio": 1}})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(records::fromJson<UserAccount>(jsonMap(json)), records::RecordError);
    }
}

TEST(GeneralPreferences, MinimalDocumentReadsWithDefaults)
{
    // The unknown "id" key is ignored, and the flags missing from the empty object read as true,
    // as does the sound setting. The flags object itself is required: without it, reading throws.
    const auto preferences = records::fromJson<GeneralPreferences>(jsonMap(R"({"showAgainFlags": {}, "id": "x"})"));
    EXPECT_EQ(preferences, GeneralPreferences{});
    EXPECT_EQ(records::toJsonMap(preferences),
              jsonMap(R"({"showAgainFlags": {"verificationLevelsInfo": true, "eventInterestInfo": true,
                  "showPhoneNumberInput": true}, "soundEffectsEnabled": true})"));
    EXPECT_THROW(records::fromJson<GeneralPreferences>(records::JsonMap{}), records::TypeError);
    EXPECT_THROW(records::fromJson<GeneralPreferences>(jsonMap(R"({"showAgainFlags": {"eventInterestInfo": 1}})")),
                 records::TypeError);
}

TEST(GeneralPreferences, ViewModesFallBackAndIndexesTruncate)
{
    // An unknown view mode becomes grid, while "list" is kept. Indexes are cut to whole numbers,
    // so 2.7 becomes 2 and not 3; text in place of a number throws.
    const auto preferences = records::fromJson<GeneralPreferences>(jsonMap(R"({"showAgainFlags": {},
        "clinicsPreferences": {"viewMode": "carousel", "indexMap": {"b": 2.7, "a": 1}},
        "miniFeaturesPreferences": {"viewMode": "list"}})"));
    ASSERT_TRUE(preferences.clinicsPreferences);
    EXPECT_EQ(preferences.clinicsPreferences->viewMode, ClinicsViewMode::grid);
    EXPECT_EQ(preferences.clinicsPreferences->indexMap, (IndexMap{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(preferences.miniFeaturesPreferences->viewMode, MiniFeaturesViewMode::list);
    EXPECT_THROW(records::fromJson<GeneralPreferences>(jsonMap(R"({"showAgainFlags": {},
        "clinicControlsPreferences": {"indexMap": {"a": "first"}}})")), records::TypeError);
}

TEST(GeneralPreferences, InitialRecordForANewUser)
{
    const auto initial = GeneralPreferences::initial(kInstant);
    const records::JsonMap json = records::toJsonMap(initial);
    const backend::Value stamp = backend::Timestamp::fromMillis(kInstant.toMSecsSinceEpoch());
    // The one instant passed in stamps the acceptance of both the terms and the privacy policy.
    // Preference groups that are not set up, such as those for clinics, are absent from the map.
    EXPECT_EQ(json, (records::JsonMap{
                        {"showAgainFlags", jsonMap(R"({"verificationLevelsInfo": true, "eventInterestInfo": true,
                                                      "showPhoneNumberInput": true})")},
                        {"encountersPreferences",
                         records::JsonMap{{"lastAcceptedTermsAt", stamp}, {"lastAcceptedPrivacyPolicyAt", stamp}}},
                        {"miniFeaturesPreferences", jsonMap(R"({"indexMap": {}, "viewMode": "grid"})")},
                        {"soundEffectsEnabled", true},
                    }));
    EXPECT_EQ(records::fromJson<GeneralPreferences>(json), initial);
}

} // namespace
} // namespace veltrana
