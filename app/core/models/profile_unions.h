/*
 * Turns the "type" tag of a stored map into a typed value and gives that value a display text.
 * Reading enters through a converter object, which deals with null and, for some unions, guards
 * against failure. It calls a choice template that uses fromName to pick the usual or the custom
 * member; the schema or a direct read then fills the fields. For display, displayName() visits the
 * member held and calls the matching displayNameOf overload, which returns free text or finds a
 * label for the enumeration value.
 */
#pragma once

// The values a profile card describes its person with: the biological sex (a plain record)
// and five tagged unions of a usual member, holding a value of the union's enumeration,
// and a custom member, holding free text in place of the value `other`.

#include "app/core/records/tagged_union.h"

#include <optional>
#include <string_view>

namespace veltrana {

// The enumerator names are compared with stored text, so renaming one changes which documents can
// be read. For medical roles the name is also the source of the displayed label. A new value in
// the other enumerations needs an entry in the matching enumLabels table as well.
VELTRANA_ENUM(BiologicalSexType, male, female, intersex, preferNotToSay, unknown)
VELTRANA_ENUM(GenderIdentityType, cisMan, cisWoman, transMan, transWoman, nonBinary, other, preferNotToSay, unknown)
VELTRANA_ENUM(PronounsType, heHim, sheHer, theyThem, other, preferNotToSay, unknown)
VELTRANA_ENUM(InterestType, reading, traveling, cooking, sports, music, gardening, painting, photography, hiking,
              gaming, writing, dancing, fishing, yoga, knitting, volunteering, movies, technology, running, biking,
              other)
VELTRANA_ENUM(MedicalRoleType, doctor, nurse, pharmacist, dentist, veterinarian, optometrist, physicalTherapist,
              dietitian, speechTherapist, occupationalTherapist, psychologist, socialWorker, chiropractor, podiatrist,
              audiologist, respiratoryTherapist, acupuncturist, osteopath, naturopath, midwife, doula,
              radiologicTechnologist, medicalTechnologist, sonographer, mriTechnologist, ctTechnologist,
              labTechnician, phlebotomist, ecgTechnician, paramedic, emt, physicianAssistant, nursePractitioner,
              medicalAssistant, patientCareTechnician, medicalSecretary, clinicalCoder, healthAdministrator,
              medicalResearcher, publicHealthSpecialist, biomedicalEngineer, epidemiologist, biostatistician,
              dentalHygienist, dentalAssistant, optician, other, preferNotToSay, unknown)
VELTRANA_ENUM(MedicalSpecialtyType, generalMedicine, internalMedicine, surgery, pediatrics, obstetricsGynecology,
              psychiatry, anesthesiology, radiology, emergencyMedicine, dermatology, familyMedicine, neurology,
              ophthalmology, pathology, orthopedics, urology, oncology, cardiology, preferNotToSay, other, unknown)
VELTRANA_ENUM(MedicalSubspecialtyType, generalPractitioner, cardiology, endocrinology, gastroenterology,
              infectiousDisease, nephrology, pulmonology, rheumatology, hematology, cardiothoracicSurgery,
              colorectalSurgery, generalSurgery, neurosurgery, orthopedicSurgery, pediatricSurgery, plasticSurgery,
              vascularSurgery, pediatricCardiology, pediatricEndocrinology, pediatricNephrology, neonatology,
              pediatricHematologyOncology, maternalFetalMedicine, reproductiveEndocrinology, gynecologicOncology,
              childAdolescentPsychiatry, forensicPsychiatry, geriatricPsychiatry, interventionalRadiology,
              diagnosticRadiology, nuclearMedicine, forensicPathology, clinicalPathology, anatomicPathology,
              medicalOncology, radiationOncology, surgicalOncology, other)

constexpr records::EnumLabels<BiologicalSexType> enumLabels(BiologicalSexType)
{
    using enum BiologicalSexType;
    // The unnamed argument only selects the overload. `using enum` stays inside the function body
    // because several enumerations share names such as `other` and `unknown`, which would clash at
    // namespace scope.
    return {{{male, "Male"}, {female, "Female"}, {intersex, "Intersex"}, {preferNotToSay, "Prefer not to say"},
             {unknown, "Unknown"}}};
}

constexpr records::EnumLabels<GenderIdentityType> enumLabels(GenderIdentityType)
{
    using enum GenderIdentityType;
    // These texts cannot be derived from the names: cisMan is shown as "Cisgender male", not as
    // "Cis Man".
    return {{{cisMan, "Cisgender male"}, {cisWoman, "Cisgender female"}, {transMan, "Transgender male"},
             {transWoman, "Transgender female"}, {nonBinary, "Non-binary"}, {other, "Other"},
             {preferNotToSay, "Prefer not to say"}, {unknown, "Unknown"}}};
}

constexpr records::EnumLabels<PronounsType> enumLabels(PronounsType)
{
    using enum PronounsType;
    // heHim needs its own text here, since splitting at capitals, as medical roles do, would give
    // "He Him" without the slash.
    return {{{heHim, "He/Him"}, {sheHer, "She/Her"}, {theyThem, "They/Them"}, {other, "Other"},
             {preferNotToSay, "Prefer not to say"}, {unknown, "Unknown"}}};
}

constexpr records::EnumLabels<InterestType> enumLabels(InterestType)
{
    using enum InterestType;
    // The label of `other` is also what an interest shows after a failed read, because the
    // fallback is the usual member with that value.
    return {{{reading, "Reading"}, {traveling, "Traveling"}, {cooking, "Cooking"}, {sports, "Sports"},
             {music, "Music"}, {gardening, "Gardening"}, {painting, "Painting"}, {photography, "Photography"},
             {hiking, "Hiking"}, {gaming, "Gaming"}, {writing, "Writing"}, {dancing, "Dancing"},
             {fishing, "Fishing"}, {yoga, "Yoga"}, {knitting, "Knitting"}, {volunteering, "Volunteering"},
             {movies, "Movies"}, {technology, "Technology"}, {running, "Running"}, {biking, "Biking"},
             {other, "Other"}}};
}

constexpr records::EnumLabels<MedicalSpecialtyType> enumLabels(MedicalSpecialtyType)
{
    using enum MedicalSpecialtyType;
    // The text for generalMedicine is not the one a profile shows: displayNameOf gives the
    // subspecialty's label or, without one, "General Practitioner".
    return {{{generalMedicine, "General Medicine"}, {internalMedicine, "Internal Medicine"}, {surgery, "Surgery"},
             {pediatrics, "Pediatrics"}, {obstetricsGynecology, "Obstetrics & Gynecology"},
             {psychiatry, "Psychiatry"}, {anesthesiology, "Anesthesiology"}, {radiology, "Radiology"},
             {emergencyMedicine, "Emergency Medicine"}, {dermatology, "Dermatology"},
             {familyMedicine, "Family Medicine"}, {neurology, "Neurology"}, {ophthalmology, "Ophthalmology"},
             {pathology, "Pathology"}, {orthopedics, "Orthopedics"}, {urology, "Urology"}, {oncology, "Oncology"},
             {cardiology, "Cardiology"}, {preferNotToSay, "Prefer not to say"}, {other, "Other"},
             {unknown, "Unknown"}}};
}

constexpr records::EnumLabels<MedicalSubspecialtyType> enumLabels(MedicalSubspecialtyType)
{
    using enum MedicalSubspecialtyType;
    // Some names, such as `cardiology`, also occur in MedicalSpecialtyType, but the two are
    // separate types with separate tables. There is no `unknown` here; an unstated subspecialty is
    // an empty optional in UsualMedicalSpecialty.
    return {{{generalPractitioner, "General Practitioner"}, {cardiology, "Cardiology"},
             {endocrinology, "Endocrinology"}, {gastroenterology, "Gastroenterology"},
             {infectiousDisease, "Infectious Disease"}, {nephrology, "Nephrology"}, {pulmonology, "Pulmonology"},
             {rheumatology, "Rheumatology"}, {hematology, "Hematology"},
             {cardiothoracicSurgery, "Cardiothoracic Surgery"}, {colorectalSurgery, "Colorectal Surgery"},
             {generalSurgery, "General Surgery"}, {neurosurgery, "Neurosurgery"},
             {orthopedicSurgery, "Orthopedic Surgery"}, {pediatricSurgery, "Pediatric Surgery"},
             {plasticSurgery, "Plastic Surgery"}, {vascularSurgery, "Vascular Surgery"},
             {pediatricCardiology, "Pediatric Cardiology"}, {pediatricEndocrinology, "Pediatric Endocrinology"},
             {pediatricNephrology, "Pediatric Nephrology"}, {neonatology, "Neonatology"},
             {pediatricHematologyOncology, "Pediatric Hematology & Oncology"},
             {maternalFetalMedicine, "Maternal-Fetal Medicine"},
             {reproductiveEndocrinology, "Reproductive Endocrinology"},
             {gynecologicOncology, "Gynecologic Oncology"},
             {childAdolescentPsychiatry, "Child & Adolescent Psychiatry"},
             {forensicPsychiatry, "Forensic Psychiatry"}, {geriatricPsychiatry, "Geriatric Psychiatry"},
             {interventionalRadiology, "Interventional Radiology"},
             {diagnosticRadiology, "Diagnostic Radiology"}, {nuclearMedicine, "Nuclear Medicine"},
             {forensicPathology, "Forensic Pathology"}, {clinicalPathology, "Clinical Pathology"},
             {anatomicPathology, "Anatomic Pathology"}, {medicalOncology, "Medical Oncology"},
             {radiationOncology, "Radiation Oncology"}, {surgicalOncology, "Surgical Oncology"},
             {other, "Other"}}};
}

// The label of a medical role: its name split into capitalised words ("Physical
// Therapist"), with the abbreviations written in capitals ("MRI Technologist", "EMT").
QString medicalRoleLabel(MedicalRoleType type);

// For a medical role this plain function is preferred to the template below, which is an equally
// good match. That lets displayNameOf call typeLabel for each usual member without knowing whether
// its label comes from a table or from splitting the name.
inline QString typeLabel(MedicalRoleType type)
{
    return medicalRoleLabel(type);
}
// The constraint limits this overload to enumerations with labels. MedicalRoleType has no
// enumLabels overload here and relies on the function above.
template<records::LabelledEnumeration E>
QString typeLabel(E type)
{
    return records::label(type);
}

// Name lookups: the value whose name equals the text exactly, else the listed outcome.
struct GenderIdentityTypeExtesion
{
    // GenderIdentityConverter only compares the result with `other`. The fallback therefore just
    // steers an unrecognised name to the usual member, whose strict read fails and leaves the
    // identity null.
    static GenderIdentityType fromName(const QString &text) // else unknown
    {
        return records::enumFromName(text, GenderIdentityType::unknown);
    }
};
struct PronounsTypeExtension
{
    // The fallback reaches direct callers only. When a profile is read, "xyz" maps to
    // preferNotToSay, which is not `other`, so the usual member is read, fails on the name, and
    // the guard gives null.
    static PronounsType fromName(const QString &text) // else preferNotToSay
    {
        return records::enumFromName(text, PronounsType::preferNotToSay);
    }
};
struct InterestTypeExtension
{
    // Since the fallback is `other`, the choice template sends an unrecognised interest such as
    // "chess" to the custom member, where gender identity and pronouns would go to the usual one.
    static InterestType fromName(const QString &text) // else other
    {
        return records::enumFromName(text, InterestType::other);
    }
};
struct MedicalRoleTypeExtension
{
    // There is no fallback value, so an unrecognised role stops MedicalValueConverter before it
    // builds a member. The optional converter adds no guard, and the error goes on to the
    // enclosing reader.
    static MedicalRoleType fromName(const QString &text) // else a StateError
    {
        return records::enumFromNameOrStateError<MedicalRoleType>(text.toStdString());
    }
};
struct MedicalSpecialtyTypeExtension
{
    // Follows the same rule as medical roles: a caller must be ready for the error, because no
    // value stands for an unrecognised name.
    static MedicalSpecialtyType fromName(const QString &text) // else a StateError
    {
        return records::enumFromNameOrStateError<MedicalSpecialtyType>(text.toStdString());
    }
};

// A record and not a union, as there is no custom text to choose. It therefore needs no converter
// and is read straight through its schema.
struct BiologicalSex
{
    BiologicalSexType type = BiologicalSexType::unknown;

    QString displayName() const { return records::label(type); }

    bool operator==(const BiologicalSex &) const = default;
    static const auto &schema()
    {
        // A function-local static is built once, on the first call, even when threads race for it.
        // Later calls return the same object by reference, and the other schema() methods work the
        // same way.
        static const auto s = records::describe<BiologicalSex>("BiologicalSex",
            records::field("type", &BiologicalSex::type));
        return s;
    }
};

// The usual member of a profile union: one value of its enumeration, labelled by it.
template<typename E, typename Names>
struct UsualProfileValue
{
    // The braces give the enumeration's zero value and not a chosen neutral one, so code that
    // builds a usual member should name the type, as the converters do with emptyValue.
    E type{};

    bool operator==(const UsualProfileValue &) const = default;
    static const auto &schema()
    {
        // Names supplies the record name, so one template yields separately named schemas such as
        // "UsualPronouns" and "UsualInterest".
        static const auto s = records::describe<UsualProfileValue>(Names::usual,
            records::field("type", &UsualProfileValue::type));
        return s;
    }
};

// The custom member of gender identity, pronouns and interests: free text for `other`.
template<typename E, typename Names>
struct CustomProfileValue
{
    QString displayName{};
    // `other` is both the starting value here and the default in the schema, so E must declare it;
    // the three enumerations used with this template do.
    E type = E::other;

    bool operator==(const CustomProfileValue &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<CustomProfileValue>(Names::custom,
            records::field("displayName", &CustomProfileValue::displayName),
            records::field("type", &CustomProfileValue::type).orDefault(E::other));
        return s;
    }
};

// The custom member of medical role and specialty: a custom name, the type always `other`.
template<typename E, typename Names>
struct CustomMedicalValue
{
    // Stored under "customName", whereas CustomProfileValue uses "displayName". The two templates
    // are otherwise alike, but merging them would change a key in stored documents.
    QString customName{};
    E type = E::other;

    bool operator==(const CustomMedicalValue &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<CustomMedicalValue>(Names::custom,
            records::field("customName", &CustomMedicalValue::customName),
            records::field("type", &CustomMedicalValue::type).orDefault(E::other));
        return s;
    }
};

// The visitor in ProfileValueUnion picks among the displayNameOf overloads by member type. A new
// kind of member needs an overload of its own, or displayName() no longer compiles for its union.
template<typename E, typename Names>
QString displayNameOf(const UsualProfileValue<E, Names> &value)
{
    return typeLabel(value.type);
}
template<typename E, typename Names>
QString displayNameOf(const CustomProfileValue<E, Names> &value)
{
    // Returned as it is, even when empty; the label of `other` does not step in.
    return value.displayName;
}
template<typename E, typename Names>
QString displayNameOf(const CustomMedicalValue<E, Names> &value)
{
    return value.customName;
}

// An empty type that carries the record names as compile-time constants. It is also a template
// argument of the members, so it is part of their type.
struct GenderIdentityNames
{
    static constexpr std::string_view usual = "UsualGenderIdentity";
    static constexpr std::string_view custom = "CustomGenderIdentity";
};
struct PronounsNames
{
    static constexpr std::string_view usual = "UsualPronouns";
    static constexpr std::string_view custom = "CustomPronouns";
};
struct InterestNames
{
    static constexpr std::string_view usual = "UsualInterest";
    static constexpr std::string_view custom = "CustomInterest";
};
struct MedicalRoleNames
{
    static constexpr std::string_view usual = "UsualMedicalRole";
    static constexpr std::string_view custom = "CustomMedicalRole";
};
// There is no `usual` name because the usual specialty has a second field and is written as its
// own record, UsualMedicalSpecialty, with the name in its schema.
struct MedicalSpecialtyNames
{
    static constexpr std::string_view custom = "CustomMedicalSpecialty";
};

using UsualGenderIdentity = UsualProfileValue<GenderIdentityType, GenderIdentityNames>;
using CustomGenderIdentity = CustomProfileValue<GenderIdentityType, GenderIdentityNames>;
using UsualPronouns = UsualProfileValue<PronounsType, PronounsNames>;
using CustomPronouns = CustomProfileValue<PronounsType, PronounsNames>;
using UsualInterest = UsualProfileValue<InterestType, InterestNames>;
using CustomInterest = CustomProfileValue<InterestType, InterestNames>;
using UsualMedicalRole = UsualProfileValue<MedicalRoleType, MedicalRoleNames>;
using CustomMedicalRole = CustomMedicalValue<MedicalRoleType, MedicalRoleNames>;
using CustomMedicalSpecialty = CustomMedicalValue<MedicalSpecialtyType, MedicalSpecialtyNames>;

// Takes the place of UsualProfileValue for this one union. The type and the subspecialty are
// independent fields; no rule here ties one to the other.
struct UsualMedicalSpecialty
{
    // Starting at `unknown` means a default-built specialty is displayed as "Unknown".
    MedicalSpecialtyType type = MedicalSpecialtyType::unknown;
    std::optional<MedicalSubspecialtyType> subspecialtyType{};

    bool operator==(const UsualMedicalSpecialty &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<UsualMedicalSpecialty>("UsualMedicalSpecialty",
            records::field("type", &UsualMedicalSpecialty::type),
            records::field("subspecialtyType", &UsualMedicalSpecialty::subspecialtyType));
        return s;
    }
};

// The subspecialty's label when set; "General Practitioner" for general medicine; else
// the label of the type.
QString displayNameOf(const UsualMedicalSpecialty &value);

// A profile union of a usual and a custom member.
template<typename Usual, typename Custom>
class ProfileValueUnion : public records::TaggedUnion<Usual, Custom>
{
public:
    using records::TaggedUnion<Usual, Custom>::TaggedUnion;

    QString displayName() const
    {
        // `this->` is needed because visit comes from a base class that depends on the template
        // arguments, where a bare name would not be looked up. The generic lambda is compiled for
        // both members, so each needs a displayNameOf overload.
        return this->visit([](const auto &member) { return displayNameOf(member); });
    }
};

using GenderIdentity = ProfileValueUnion<UsualGenderIdentity, CustomGenderIdentity>;
using Pronouns = ProfileValueUnion<UsualPronouns, CustomPronouns>;
using Interest = ProfileValueUnion<UsualInterest, CustomInterest>;
using MedicalRole = ProfileValueUnion<UsualMedicalRole, CustomMedicalRole>;
using MedicalSpecialty = ProfileValueUnion<UsualMedicalSpecialty, CustomMedicalSpecialty>;

// Member choice of gender identity, pronouns and interests: no "type" gives the usual
// member with emptyValue; a name that fromName maps to `other` reads the custom member,
// every other the usual member (whose strict read of "type" fails for unknown names).
template<typename Union, auto fromName, auto emptyValue>
struct UsualOrCustomConverter
{
    using UnionType = Union;

    // The member types are taken by position, so the usual member must stay first and the custom
    // one second in the union. Nothing is caught here: a failed read passes to the caller, which
    // decides whether to guard it.
    static Union _convertFromJson(const records::JsonMap &json)
    {
        using Usual = std::variant_alternative_t<0, typename Union::Variant>;
        using Custom = std::variant_alternative_t<1, typename Union::Variant>;
        const auto tag = records::readOptional<QString>(json, "type");
        // Returns before the strict read, which needs the tag. An interest without "type" thus
        // becomes the usual `other`, while an explicit "other" goes on to the custom member.
        if (!tag)
            return Usual{.type = emptyValue};
        // For interests, {"type": "other", "displayName": "Quilting"} gives a custom member shown
        // as "Quilting", while {"type": "yoga"} passes this test and gives the usual member shown
        // as "Yoga".
        if (fromName(*tag) == decltype(emptyValue)::other)
            return records::fromJson<Custom>(json);
        // The result of fromName is dropped and the schema reads the tag again, so the fallback of
        // fromName does not end up in the member.
        return records::fromJson<Usual>(json);
    }
};

// Member choice of medical role and specialty: no "type" and "unknown" give the usual
// member with `unknown` without reading further; `other` builds the custom member from
// "customName"; a name that is no value raises a StateError.
template<typename Union, auto fromName, auto emptyValue>
struct MedicalValueConverter
{
    using UnionType = Union;

    // Like the other choice template this relies on member order and catches nothing. The
    // emptyValue passed in doubles as the value that ends reading early, not just as the default
    // for a missing tag.
    static Union _convertFromJson(const records::JsonMap &json)
    {
        using Usual = std::variant_alternative_t<0, typename Union::Variant>;
        using Custom = std::variant_alternative_t<1, typename Union::Variant>;
        const auto tag = records::readOptional<QString>(json, "type");
        if (!tag)
            return Usual{.type = emptyValue};
        // Runs before a member is chosen, so an unrecognised name raises its error here and no
        // member is built from it.
        const auto type = fromName(*tag);
        // `type` is not read and keeps its member default `other`. For example, {"type": "other",
        // "customName": "Herbalist"} is displayed as "Herbalist".
        if (type == decltype(emptyValue)::other)
            return Custom{.customName = records::readRequired<QString>(json, "customName")};
        // Returning ahead of the schema means that a "subspecialtyType" stored beside "unknown" is
        // dropped.
        if (type == emptyValue)
            return Usual{.type = emptyValue};
        // Reached by the remaining values, such as "surgery". For a specialty the schema picks up
        // "subspecialtyType" here too.
        return records::fromJson<Usual>(json);
    }
};

using GenderIdentityConverter =
    UsualOrCustomConverter<GenderIdentity, &GenderIdentityTypeExtesion::fromName, GenderIdentityType::unknown>;
using PronounsConverter = UsualOrCustomConverter<Pronouns, &PronounsTypeExtension::fromName, PronounsType::unknown>;
using MedicalRoleConverter =
    MedicalValueConverter<MedicalRole, &MedicalRoleTypeExtension::fromName, MedicalRoleType::unknown>;
using SpecialtyConverter =
    MedicalValueConverter<MedicalSpecialty, &MedicalSpecialtyTypeExtension::fromName, MedicalSpecialtyType::unknown>;

// Each interest of a profile: the member choice under the guard, whose fallback is the
// usual interest `other`.
struct InterestConverter : UsualOrCustomConverter<Interest, &InterestTypeExtension::fromName, InterestType::other>
{
    // Has no null result, unlike the optional converters below: a null element also becomes the
    // usual `other`.
    Interest fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const Interest &interest) const { return interest.toJson(); }
};

// Gender identity and pronouns: null gives null; otherwise the member choice under the
// guard, whose fallback is null. Writing an absent value gives an empty map.
template<typename Choice>
struct GuardedOptionalUnionConverter
{
    using Union = typename Choice::UnionType;

    std::optional<Union> fromJson(const records::JsonMap *json) const
    {
        std::optional<Union> out;
        // The member choice runs before emplace, so a failure leaves `out` empty. The `true` and
        // `false` only give guarded a value to return; the outcome is taken from `out`, not from
        // that value.
        if (json)
            records::guarded<bool>([&] { return out.emplace(Choice::_convertFromJson(*json)), true; }, false);
        return out;
    }
    backend::Value toJson(const std::optional<Union> &value) const
    {
        // Null and an empty map are different inputs: read back, the empty map has no "type" and
        // gives the usual member with `unknown`, not null.
        return value ? value->toJson() : backend::Value(records::JsonMap{});
    }
};

// Medical role and specialty: null gives null; otherwise the member choice, unguarded
// (its failures fail the enclosing reader). Writing an absent value gives null.
template<typename Choice>
struct UnguardedOptionalUnionConverter
{
    using Union = typename Choice::UnionType;

    // A bad role or specialty is not turned into null here. A caller that has to survive one must
    // put its own guard around the read.
    std::optional<Union> fromJson(const records::JsonMap *json) const
    {
        if (!json)
            return std::nullopt;
        return Choice::_convertFromJson(*json);
    }
    backend::Value toJson(const std::optional<Union> &value) const
    {
        // fromJson maps null to null, so absence survives writing and reading again, which differs
        // from the empty map used for gender identity and pronouns.
        return value ? value->toJson() : backend::Value();
    }
};

using GenderIdentityOptionalConverter = GuardedOptionalUnionConverter<GenderIdentityConverter>;
using PronounsOptionalConverter = GuardedOptionalUnionConverter<PronounsConverter>;
using MedicalRoleOptionalConverter = UnguardedOptionalUnionConverter<MedicalRoleConverter>;
using MedicalSpecialtyOptionalConverter = UnguardedOptionalUnionConverter<SpecialtyConverter>;

// The converters hold no state, so one constant object of each kind can serve every schema that
// names it. `inline` lets all files that include this header share a single definition.
inline constexpr GenderIdentityOptionalConverter genderIdentityOptionalConverter{};
inline constexpr PronounsOptionalConverter pronounsOptionalConverter{};
// Works on single elements and is passed to eachVia(), which is why interests have no optional
// counterpart.
inline constexpr InterestConverter interestConverter{};
inline constexpr MedicalRoleOptionalConverter medicalRoleOptionalConverter{};
inline constexpr MedicalSpecialtyOptionalConverter medicalSpecialtyOptionalConverter{};

} // namespace veltrana
