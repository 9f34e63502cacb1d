/*
 * Models the entries of a professional history as four independent value records, each with a
 * schema() for its keys and a shortDisplay() for a one-line label. The labels are all built by
 * atText(), so a change of its wording reaches every kind of entry. Calendar dates are held as
 * VeltranaDateOnly, free of time and zone. The optional index is just carried along; no sorting or
 * uniqueness check happens here.
 */
#pragma once

// The residencies, fellowships, education and employment history of a profile card.
// Plain records without a guard: a broken entry fails the profile that holds it.

#include "app/core/models/date_only.h"
#include "app/core/models/represented_location.h"

namespace veltrana {

VELTRANA_ENUM(EducationAttainmentCategory, highSchool, undergraduate, graduate, postgraduate, other)
VELTRANA_ENUM(EducationAttainmentStatus, completed, inProgress)

// "<what> at <where>", nothing trimmed.
QString atText(const QString &what, const QString &where);

struct MedicalResidency
{
    QString residencyField{};
    QString institution{};
    std::optional<qint64> index{};

    // The field "Cardiology" and the institution "City Hospital" give "Cardiology at City
    // Hospital". An empty institution still leaves the " at " in place.
    QString shortDisplay() const { return atText(residencyField, institution); }

    bool operator==(const MedicalResidency &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<MedicalResidency>("MedicalResidency",
            records::field("residencyField", &MedicalResidency::residencyField),
            records::field("institution", &MedicalResidency::institution),
            records::field("index", &MedicalResidency::index));
        return s;
    }
};

// Has the same shape as a residency but its own key, fellowshipField, so the two records are not
// interchangeable in the document.
struct MedicalFellowship
{
    QString fellowshipField{};
    QString institution{};
    std::optional<qint64> index{};

    QString shortDisplay() const { return atText(fellowshipField, institution); }

    bool operator==(const MedicalFellowship &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<MedicalFellowship>("MedicalFellowship",
            records::field("fellowshipField", &MedicalFellowship::fellowshipField),
            records::field("institution", &MedicalFellowship::institution),
            records::field("index", &MedicalFellowship::index));
        return s;
    }
};

struct EducationAttainment
{
    QString title{};
    std::optional<QString> institution{};
    std::optional<EducationAttainmentCategory> category{};
    std::optional<EducationAttainmentStatus> status{};
    // Independent of status: nothing here requires a date for a completed entry or forbids one for
    // an entry in progress.
    std::optional<VeltranaDateOnly> completedAt{};
    std::optional<qint64> index{};

    // The title, and " at " with the institution when one is set (even an empty one).
    QString shortDisplay() const { return institution ? atText(title, *institution) : title; }

    bool operator==(const EducationAttainment &) const = default;
    static const auto &schema()
    {
        // Only the title is a required-looking plain member; the rest are optionals, so an absent
        // detail stays distinct from an empty or zero one.
        static const auto s = records::describe<EducationAttainment>("EducationAttainment",
            records::field("title", &EducationAttainment::title),
            records::field("institution", &EducationAttainment::institution),
            records::field("category", &EducationAttainment::category),
            records::field("status", &EducationAttainment::status),
            records::field("completedAt", &EducationAttainment::completedAt),
            records::field("index", &EducationAttainment::index));
        return s;
    }
};

struct Employment
{
    QString jobTitle{};
    QString companyName{};
    std::optional<VeltranaDateOnly> startDate{};
    // Not tied to isCurrent: a caller that changes one has to keep the other consistent, as
    // neither is derived from the other.
    std::optional<VeltranaDateOnly> endDate{};
    std::optional<RepresentedLocation> location{};
    std::optional<QString> description{};
    std::optional<QString> id{};
    bool isCurrent = false;
    std::optional<qint64> index{};

    // Uses just the job title and company; dates, location and isCurrent take no part in the
    // label.
    QString shortDisplay() const { return atText(jobTitle, companyName); }

    bool operator==(const Employment &) const = default;
    static const auto &schema()
    {
        // The location is the one field read and written through a converter of its own, and
        // isCurrent defaults to false, like its member initializer.
        static const auto s = records::describe<Employment>("Employment",
            records::field("jobTitle", &Employment::jobTitle),
            records::field("companyName", &Employment::companyName),
            records::field("startDate", &Employment::startDate),
            records::field("endDate", &Employment::endDate),
            records::field("location", &Employment::location).via(representedLocationConverter),
            records::field("description", &Employment::description),
            records::field("id", &Employment::id),
            records::field("isCurrent", &Employment::isCurrent).orDefault(false),
            records::field("index", &Employment::index));
        return s;
    }
};

} // namespace veltrana
