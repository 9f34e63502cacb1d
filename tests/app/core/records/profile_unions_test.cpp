/*
 * Checks the tagged unions of a profile: gender identity, interest, pronouns, medical role and
 * medical specialty. The converters look alike but fail in different ways: gender identity and
 * pronouns log and give nothing, interest logs and gives its usual "other" member, and the medical
 * ones throw without logging. The central test feeds the same map to three of them and reduces
 * each result to a string, so that values, absent values and exceptions fit into one table. The
 * remaining tests cover labels, writing and equality.
 */
#include "app/core/models/profile_unions.h"
#include "tests/app/core/records/fixtures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::jsonMap;

// What a reader gave: the value's text form, "null", or the failure's class.
template<typename Read>
std::string outcome(Read &&read)
{
    // Only the three record failures below are turned into text. Another exception leaves the
    // function and fails the test instead of passing for an outcome.
    try {
        const auto value = read();
        // Decided at compile time, so one helper serves converters that return an optional as well
        // as interestConverter, which returns a plain value without has_value().
        if constexpr (requires { value.has_value(); })
            return value ? value->toString().toStdString() : "null";
        else
            return value.toString().toStdString();
    } catch (const records::StateError &) {
        return "StateError";
    } catch (const records::TypeError &) {
        return "TypeError";
    } catch (const records::ArgumentError &) {
        return "ArgumentError";
    }
}

struct Row
{
    const char *input;
    std::string genderIdentity;
    std::string interest;
    std::string medicalRole;
    std::size_t loggedLines; // by the gender identity and interest converters together
};

TEST(ProfileUnions, EveryKindOfInputHasItsFixedOutcome)
{
    // The rows worth knowing: "other" without its own words is a custom member with a required
    // field missing, so gender identity gives null, interest falls back and the medical role
    // throws TypeError. "unknown" and "preferNotToSay" are gender identities but not interests,
    // hence one line instead of two. "CisMan" fails because names compare with case. A wrong name
    // raises StateError in the medical role, a tag that isn't text raises TypeError.
    const std::vector<Row> rows{
        {R"({})", "UsualGenderIdentity(type: GenderIdentityType.unknown)",
         "UsualInterest(type: InterestType.other)", "UsualMedicalRole(type: MedicalRoleType.unknown)", 0},
        {R"({"type": null})", "UsualGenderIdentity(type: GenderIdentityType.unknown)",
         "UsualInterest(type: InterestType.other)", "UsualMedicalRole(type: MedicalRoleType.unknown)", 0},
        {R"({"type": "other", "displayName": "Own words", "customName": "Own role"})",
         "CustomGenderIdentity(displayName: Own words, type: GenderIdentityType.other)",
         "CustomInterest(displayName: Own words, type: InterestType.other)",
         "CustomMedicalRole(customName: Own role, type: MedicalRoleType.other)", 0},
        {R"({"type": "other"})", "null", "UsualInterest(type: InterestType.other)", "TypeError", 2},
        {R"({"type": "unknown"})", "UsualGenderIdentity(type: GenderIdentityType.unknown)",
         "UsualInterest(type: InterestType.other)", "UsualMedicalRole(type: MedicalRoleType.unknown)", 1},
        {R"({"type": "wizard"})", "null", "UsualInterest(type: InterestType.other)", "StateError", 2},
        {R"({"type": "CisMan"})", "null", "UsualInterest(type: InterestType.other)", "StateError", 2},
        {R"({"type": 4})", "null", "UsualInterest(type: InterestType.other)", "TypeError", 2},
        {R"({"type": "preferNotToSay"})", "UsualGenderIdentity(type: GenderIdentityType.preferNotToSay)",
         "UsualInterest(type: InterestType.other)", "UsualMedicalRole(type: MedicalRoleType.preferNotToSay)", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input);
        const auto map = jsonMap(row.input);
        // Opened for each row, so the count starts at zero and the lines of one row can't hide in
        // the next.
        test::RegisteredLogCapture log;
        EXPECT_EQ(outcome([&] { return genderIdentityOptionalConverter.fromJson(&map); }), row.genderIdentity);
        EXPECT_EQ(outcome([&] { return interestConverter.fromJson(&map); }), row.interest);
        // Counted before the medical role is read; repeating the check afterwards then shows that
        // this converter added nothing.
        EXPECT_EQ(log.errorCount(), row.loggedLines);
        EXPECT_EQ(outcome([&] { return medicalRoleOptionalConverter.fromJson(&map); }), row.medicalRole);
        EXPECT_EQ(log.errorCount(), row.loggedLines) << "the medical converters never log";
    }
}

TEST(ProfileUnions, UsualMembersAndPronounsChooseByName)
{
    test::RegisteredLogCapture log;
    const auto cis = jsonMap(R"({"type": "cisWoman"})");
    EXPECT_EQ(genderIdentityOptionalConverter.fromJson(&cis)->displayName(), "Cisgender female");
    const auto sheHer = jsonMap(R"({"type": "sheHer"})");
    EXPECT_EQ(pronounsOptionalConverter.fromJson(&sheHer)->displayName(), "She/Her");
    const auto unknownPronoun = jsonMap(R"({"type": "xe"})");
    // An unknown pronoun gives no value and logs one line. The null map below also gives no value,
    // but the count has to stay at one.
    EXPECT_FALSE(pronounsOptionalConverter.fromJson(&unknownPronoun));
    EXPECT_EQ(log.errorCount(), 1u);
    EXPECT_FALSE(pronounsOptionalConverter.fromJson(nullptr));
    EXPECT_EQ(log.errorCount(), 1u);
}

TEST(ProfileUnions, WritersAndAbsentValues)
{
    const GenderIdentity custom = CustomGenderIdentity{.displayName = " spaced "};
    EXPECT_EQ(custom.displayName(), " spaced ");
    // The user's own words are kept exactly, surrounding spaces included, both for display and in
    // the written map.
    EXPECT_EQ(custom.toJson(), backend::Value(jsonMap(R"({"displayName": " spaced ", "type": "other"})")));
    // The two kinds of converter differ for an absent value: gender identity writes an empty map,
    // the medical role writes null. The empty map reads back as the unknown gender identity, not
    // as absent.
    EXPECT_EQ(genderIdentityOptionalConverter.toJson(std::nullopt), backend::Value(records::JsonMap{}));
    EXPECT_EQ(medicalRoleOptionalConverter.toJson(std::nullopt), backend::Value());
    EXPECT_EQ(MedicalRole(CustomMedicalRole{.customName = "Scribe"}).toJson(),
              backend::Value(jsonMap(R"({"customName": "Scribe", "type": "other"})")));
    // Both have the type "other", but they are different members of the union and therefore not
    // equal.
    EXPECT_NE(Interest(UsualInterest{InterestType::other}), Interest(CustomInterest{"Other", InterestType::other}));
}

TEST(ProfileUnions, MedicalSpecialtyLabelsAndStrictSubspecialty)
{
    auto read = [](const char *json) {
        const auto map = jsonMap(json);
        return medicalSpecialtyOptionalConverter.fromJson(&map);
    };
    EXPECT_EQ(read(R"({"type": "generalMedicine"})")->displayName(), "General Practitioner");
    // A subspecialty takes over the label, so the general type no longer shows.
    EXPECT_EQ(read(R"({"type": "generalMedicine", "subspecialtyType": "cardiology"})")->displayName(), "Cardiology");
    EXPECT_EQ(read(R"({"type": "internalMedicine"})")->displayName(), "Internal Medicine");
    EXPECT_EQ(read(R"({"type": "obstetricsGynecology"})")->displayName(), "Obstetrics & Gynecology");
    // With the type "unknown" the subspecialty isn't looked at, so even a wrong name passes. The
    // same name under "surgery" below is an error.
    EXPECT_EQ(read(R"({"type": "unknown", "subspecialtyType": "alchemy"})"),
              MedicalSpecialty(UsualMedicalSpecialty{MedicalSpecialtyType::unknown}));
    EXPECT_THROW(read(R"({"type": "surgery", "subspecialtyType": "alchemy"})"), records::ArgumentError);
    EXPECT_THROW(read(R"({"type": "astrology"})"), records::StateError);
    EXPECT_EQ(read(R"({"type": "other", "customName": "Sleep"})")->displayName(), "Sleep");
    // An unset subspecialty is left out of the written map rather than written as null.
    EXPECT_EQ(MedicalSpecialty(UsualMedicalSpecialty{MedicalSpecialtyType::surgery}).toJson(),
              backend::Value(jsonMap(R"({"type": "surgery"})")));
}

// Labels come from the enumerator's spelling: split at capitals, with each word capitalised, so
// physicalTherapist gives "Physical Therapist". Abbreviations such as mri, ct, ecg and emt are set
// in capitals, and preferNotToSay reads as a sentence.
TEST(ProfileUnions, MedicalRoleLabelsFollowTheSpellingRule)
{
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::doctor), "Doctor");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::physicalTherapist), "Physical Therapist");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::mriTechnologist), "MRI Technologist");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::ctTechnologist), "CT Technologist");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::ecgTechnician), "ECG Technician");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::emt), "EMT");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::preferNotToSay), "Prefer not to say");
    EXPECT_EQ(medicalRoleLabel(MedicalRoleType::publicHealthSpecialist), "Public Health Specialist");
    // Adding or removing an enumerator fails here, a reminder to look at its label and at the
    // stored names.
    EXPECT_EQ(records::enumCount<MedicalRoleType>, 49u);
    EXPECT_EQ(records::enumCount<MedicalSubspecialtyType>, 38u);
    EXPECT_EQ(records::enumCount<InterestType>, 21u);
    EXPECT_EQ(records::label(BiologicalSexType::preferNotToSay), "Prefer not to say");
    // These lookups by name never throw here; an unknown name gives a default that differs by
    // type, preferNotToSay for pronouns and unknown for gender identity.
    EXPECT_EQ(GenderIdentityTypeExtesion::fromName("nope"), GenderIdentityType::unknown);
    EXPECT_EQ(PronounsTypeExtension::fromName("nope"), PronounsType::preferNotToSay);
    EXPECT_EQ(InterestTypeExtension::fromName("yoga"), InterestType::yoga);
}

} // namespace
} // namespace veltrana
