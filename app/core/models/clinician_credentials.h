#pragma once

// A clinician's credentials: Philippine licences, or an unknown member that keeps under
// `raw` any map no member reader accepts. Read through a converter that never fails.

#include "app/core/models/profile_card.h"

namespace veltrana {

VELTRANA_ENUM(ClinicianCredentialsType, philippine, unknown)

struct ClinicianCredentialsTypeExtension
{
    // The tag named text exactly, else unknown.
    static ClinicianCredentialsType fromName(const QString &text)
    {
        return records::enumFromName(text, ClinicianCredentialsType::unknown);
    }
};

struct PhilippineClinicianCredentials
{
    QString prcLicenseNumber{};
    QString issuingAuthority{};
    VeltranaImage writtenSignature{};
    std::optional<QDateTime> licenseExpiryDate{};
    std::optional<QDateTime> approvedAt{};
    std::optional<QDateTime> expiresAt{};
    std::optional<ProfileCard> approvedByProfileCard{};
    std::optional<QString> approvedById{};
    std::optional<QString> ptrNumber{};
    std::optional<QString> s2Number{};
    ClinicianCredentialsType type = ClinicianCredentialsType::philippine;

    bool operator==(const PhilippineClinicianCredentials &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<PhilippineClinicianCredentials>("PhilippineClinicianCredentials",
            records::field("prcLicenseNumber", &PhilippineClinicianCredentials::prcLicenseNumber),
            records::field("issuingAuthority", &PhilippineClinicianCredentials::issuingAuthority),
            records::field("writtenSignature", &PhilippineClinicianCredentials::writtenSignature),
            records::field("licenseExpiryDate", &PhilippineClinicianCredentials::licenseExpiryDate),
            records::field("approvedAt", &PhilippineClinicianCredentials::approvedAt),
            records::field("expiresAt", &PhilippineClinicianCredentials::expiresAt),
            records::field("approvedByProfileCard", &PhilippineClinicianCredentials::approvedByProfileCard),
            records::field("approvedById", &PhilippineClinicianCredentials::approvedById),
            records::field("ptrNumber", &PhilippineClinicianCredentials::ptrNumber),
            records::field("s2Number", &PhilippineClinicianCredentials::s2Number),
            records::field("type", &PhilippineClinicianCredentials::type)
                .orDefault(ClinicianCredentialsType::philippine));
        return s;
    }
};

struct UnknownClinicianCredentials
{
    QString licenseId{};
    QString registrationBody{};
    ClinicianCredentialsType type = ClinicianCredentialsType::unknown;
    std::optional<records::JsonMap> raw{}; // a map that failed to read, kept whole

    bool operator==(const UnknownClinicianCredentials &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<UnknownClinicianCredentials>("UnknownClinicianCredentials",
            records::field("licenseId", &UnknownClinicianCredentials::licenseId).orDefault(QString()),
            records::field("registrationBody", &UnknownClinicianCredentials::registrationBody).orDefault(QString()),
            records::field("type", &UnknownClinicianCredentials::type).orDefault(ClinicianCredentialsType::unknown),
            records::field("raw", &UnknownClinicianCredentials::raw));
        return s;
    }
};

class ClinicianCredentials
    : public records::TaggedUnion<PhilippineClinicianCredentials, UnknownClinicianCredentials>
{
public:
    using TaggedUnion::TaggedUnion;
};

struct ClinicianCredentialsConverter
{
    // A map without "type" gives the unknown member with the map under raw; "philippine"
    // reads the Philippine member, any other text the unknown member.
    static ClinicianCredentials _convertFromJson(const records::JsonMap &json);
};

// Null stays null; every failure logs one error line ("Error: ..., at ...") and gives the
// unknown member carrying the whole map under raw.
struct ClinicianCredentialsOptionalConverter
{
    std::optional<ClinicianCredentials> fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const std::optional<ClinicianCredentials> &credentials) const;
};

inline constexpr ClinicianCredentialsOptionalConverter clinicianCredentialsOptionalConverter{};

} // namespace veltrana
