/*
 * Holds one user's profile as a plain aggregate and describes how it is read from and written to
 * keyed maps. The schema ties each map key to a member, and members with special reading rules
 * hand the work to converter objects from the included headers. Those converters decide how far a
 * bad value spreads: gender identity, pronouns, location and interests fall back on their own,
 * while medical role and specialty let the failure reach the reader of the whole card. The age is
 * not stored but worked out from the birth date on request.
 */
#pragma once

// The public profile of a user: name card, birth date, photo, banner, biography and the
// personal and professional profile values.

#include "app/core/models/date_only.h"
#include "app/core/models/identity_records.h"
#include "app/core/models/media.h"
#include "app/core/models/name_card.h"
#include "app/core/models/professional_records.h"
#include "app/core/models/profile_unions.h"
#include "app/core/models/represented_location.h"

namespace veltrana {

struct ProfileCard
{
    std::optional<NameCard> nameCard{};
    std::optional<VeltranaDateOnly> birthdate{};
    std::optional<BiologicalSex> biologicalSex{};
    std::optional<GenderIdentity> genderIdentity{};
    std::optional<Pronouns> pronouns{};
    std::optional<RepresentedLocation> representedLocation{};
    std::optional<VeltranaImage> photo{};
    std::optional<VeltranaImage> bannerImage{};
    std::optional<QString> bio{};
    std::optional<MedicalSpecialty> specialty{};
    std::optional<MedicalRole> medicalRole{};
    // In memory the lists have no absent state: a profile without entries holds an empty list,
    // while the optional members can be null.
    QList<MedicalResidency> residencies{};
    QList<MedicalFellowship> fellowships{};
    QList<EducationAttainment> educationAttainments{};
    QList<Employment> employments{};
    QList<Interest> interests{};
    std::optional<IdentityVerification> identityVerification{};

    // Whole years since the birth date on the given day (today by default); null without
    // a birth date. Negative for a birth date in the future.
    std::optional<int> age(const QDate &today = QDate::currentDate()) const;

    bool operator==(const ProfileCard &) const = default;
    // A member added above also needs a field here. Without one it takes no part in reading and
    // writing, although operator== compares it.
    static const auto &schema()
    {
        // via() gives the converter the member's whole value, eachVia() one list element at a
        // time, so an unreadable interest becomes `other` and leaves its neighbours as they are.
        static const auto s = records::describe<ProfileCard>("ProfileCard",
            records::field("nameCard", &ProfileCard::nameCard).via(nameCardOptionalConverter),
            records::field("birthdate", &ProfileCard::birthdate),
            records::field("biologicalSex", &ProfileCard::biologicalSex),
            records::field("genderIdentity", &ProfileCard::genderIdentity).via(genderIdentityOptionalConverter),
            records::field("pronouns", &ProfileCard::pronouns).via(pronounsOptionalConverter),
            records::field("representedLocation", &ProfileCard::representedLocation)
                .via(representedLocationOptionalConverter),
            records::field("photo", &ProfileCard::photo),
            records::field("bannerImage", &ProfileCard::bannerImage),
            records::field("bio", &ProfileCard::bio),
            records::field("specialty", &ProfileCard::specialty).via(medicalSpecialtyOptionalConverter),
            records::field("medicalRole", &ProfileCard::medicalRole).via(medicalRoleOptionalConverter),
            records::field("residencies", &ProfileCard::residencies),
            records::field("fellowships", &ProfileCard::fellowships),
            records::field("educationAttainments", &ProfileCard::educationAttainments),
            records::field("employments", &ProfileCard::employments),
            records::field("interests", &ProfileCard::interests).eachVia(interestConverter),
            records::field("identityVerification", &ProfileCard::identityVerification));
        return s;
    }
};

} // namespace veltrana
