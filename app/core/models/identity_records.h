/*
 * Models three account summaries as plain value records, each with a schema() that binds its
 * members to their keys. Statuses start as unknown and the verification level as unverified, so a
 * default object claims nothing. Details that may not exist yet, such as times and masked numbers,
 * are optionals. The name card of the assessor goes through the shared name-card converter, the
 * other fields through the schema's own handling.
 */
#pragma once

// Summaries held on a user account: identity verification, payout account and tax
// registration. Carried as data; the masked numbers arrive masked and are shown nowhere.

#include "app/core/models/name_card.h"

#include <QDateTime>

namespace veltrana {

// The enumerator unknown is an ordinary value here and the initial status of IdentityVerification.
VELTRANA_ENUM(IdentityVerificationStatus, inProgress, partiallyVerified, verified, rejected, requiresReverification,
              unknown)
VELTRANA_ENUM(IdentityVerificationLevel, unverified, level1, level2, level3)
VELTRANA_ENUM(PayoutAccountStatus, pendingVerification, verified, rejected, unknown)
VELTRANA_ENUM(PayoutAccountType, gcash, bank, unknown)
VELTRANA_ENUM(TaxRegistrationStatus, pendingVerification, verified, rejected, unknown)

struct IdentityVerification
{
    IdentityVerificationStatus status = IdentityVerificationStatus::unknown;
    IdentityVerificationLevel level = IdentityVerificationLevel::unverified;
    std::optional<QDateTime> lastAssessedAt{};
    std::optional<QString> lastAssessedById{};
    // An empty optional means no card was given. A card that was given but could not be read
    // arrives as the "? ?" card instead, because the converter replaces it.
    std::optional<NameCard> lastAssessedByNameCard{};

    bool operator==(const IdentityVerification &) const = default;
    static const auto &schema()
    {
        // Status and level are declared without a default or fallback, unlike the status fields of
        // the two summaries below.
        static const auto s = records::describe<IdentityVerification>("IdentityVerification",
            records::field("status", &IdentityVerification::status),
            records::field("level", &IdentityVerification::level),
            records::field("lastAssessedAt", &IdentityVerification::lastAssessedAt),
            records::field("lastAssessedById", &IdentityVerification::lastAssessedById),
            records::field("lastAssessedByNameCard", &IdentityVerification::lastAssessedByNameCard)
                .via(nameCardOptionalConverter));
        return s;
    }
};

struct PayoutAccountSummary
{
    PayoutAccountStatus status = PayoutAccountStatus::unknown;
    // Empty and PayoutAccountType::unknown differ: empty means no type is held, unknown is the
    // fallback declared in schema().
    std::optional<PayoutAccountType> type{};
    std::optional<QString> maskedAccountNumber{};
    std::optional<QDateTime> updatedAt{};

    bool operator==(const PayoutAccountSummary &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<PayoutAccountSummary>("PayoutAccountSummary",
            records::field("status", &PayoutAccountSummary::status).orFallback(PayoutAccountStatus::unknown),
            records::field("type", &PayoutAccountSummary::type).orFallback(PayoutAccountType::unknown),
            records::field("maskedAccountNumber", &PayoutAccountSummary::maskedAccountNumber),
            records::field("updatedAt", &PayoutAccountSummary::updatedAt));
        return s;
    }
};

struct TaxRegistrationSummary
{
    TaxRegistrationStatus status = TaxRegistrationStatus::unknown;
    std::optional<QString> maskedTin{};
    // False both in a new object and through orDefault, so the two must be changed together.
    bool hasCertificate = false;
    std::optional<QDateTime> updatedAt{};

    bool operator==(const TaxRegistrationSummary &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<TaxRegistrationSummary>("TaxRegistrationSummary",
            records::field("status", &TaxRegistrationSummary::status).orFallback(TaxRegistrationStatus::unknown),
            records::field("maskedTin", &TaxRegistrationSummary::maskedTin),
            records::field("hasCertificate", &TaxRegistrationSummary::hasCertificate).orDefault(false),
            records::field("updatedAt", &TaxRegistrationSummary::updatedAt));
        return s;
    }
};

} // namespace veltrana
